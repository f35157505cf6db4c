#include "api/report_query.hpp"

namespace kestrune::api {

namespace {
const RecordSpec<ReportQuery> k_report_query = record<ReportQuery>(
    "ReportQuery", {field("min_impressions", &ReportQuery::min_impressions),
                    field("limit", &ReportQuery::limit), field("days", &ReportQuery::days)});
}

ReportQuery read_report_query(const Request& request) {
  return read_query<ReportQuery>(request, k_report_query);
}

}  // namespace kestrune::api
