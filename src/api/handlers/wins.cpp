/*
 * Serves a site's quick-wins report and single-page report from Search Console data. The wins
 * handler reads the shared report query and bounds it with this file's defaults through
 * report_bounds. The page handler reads its own query record, with a required url and an optional
 * days.
 */
#include "api/handlers/wins.hpp"

#include "api/readers.hpp"
#include "api/report_query.hpp"
#include "api/site_lookup.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::api::handlers {

namespace {

// Shared by both reports, so each defaults to the same 28-day window.
constexpr std::uint32_t k_default_days = 28;
// Passed to report_bounds to fill and bound the wins query's min_impressions, limit and days.
constexpr ReportDefaults k_wins_defaults{20, 50, 500, k_default_days};

struct PageReportQuery {
  std::string url;
  std::optional<std::uint32_t> days;
};
const RecordSpec<PageReportQuery> k_page_report_query = record<PageReportQuery>(
    "PageReportQuery",
    {field("url", &PageReportQuery::url), field("days", &PageReportQuery::days)});

}  // namespace

Response api_get_wins(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  // The query is read before the site lookup, so a bad parameter is refused before a 404 for an
  // unknown site.
  const ReportQuery query = read_report_query(request);
  const db::Site site = require_site(state, domain);
  const ReportBounds bounds = report_bounds(query, k_wins_defaults);
  // quick_wins reads 0 days as 1 and more than 480 as 480.
  const auto report =
      wins::quick_wins(*state.db, site.id, bounds.min_impressions, bounds.limit, bounds.days);
  return Response::json(200, wins::wins_report_to_compact_json(report));
}

Response api_get_page_report(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto query = read_query<PageReportQuery>(request, k_page_report_query);
  const db::Site site = require_site(state, domain);
  // Here days does not go through report_bounds; an absent value becomes 28.
  const auto report =
      wins::page_report(*state.db, site.id, query.url, query.days.value_or(k_default_days));
  return Response::json(200, wins::page_report_to_compact_json(report));
}

}  // namespace kestrune::api::handlers
