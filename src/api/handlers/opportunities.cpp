/*
 * Scans a prospect domain named in a JSON body and answers with the compact scan report. No site
 * is looked up; the scan only uses the shared HTTP client.
 */
#include "api/handlers/opportunities.hpp"

#include "api/readers.hpp"
#include "opportunities/opportunities_json.hpp"
#include "opportunities/scan.hpp"

namespace kestrune::api::handlers {

namespace {

struct ScanRequest {
  std::string domain;
};
const RecordSpec<ScanRequest> k_scan_request =
    record<ScanRequest>("ScanRequest", {field("domain", &ScanRequest::domain)});

}  // namespace

Response api_scan_opportunities(const core::AppState& state, Request& request) {
  const ScanRequest body = read_json(request, k_scan_request);
  const auto report = opportunities::scan_prospect(*state.http, body.domain);
  return Response::json(200, opportunities::scan_report_to_compact_json(report));
}

}  // namespace kestrune::api::handlers
