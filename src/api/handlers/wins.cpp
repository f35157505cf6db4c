#include "api/handlers/wins.hpp"

#include <algorithm>

#include "api/readers.hpp"
#include "api/report_query.hpp"
#include "api/site_lookup.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr std::int64_t k_default_min_impressions = 20;
constexpr std::int64_t k_default_limit = 50;
constexpr std::int64_t k_max_limit = 500;
constexpr std::uint32_t k_default_days = 28;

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
  const ReportQuery query = read_report_query(request);
  const db::Site site = require_site(state, domain);
  const std::int64_t min_impressions =
      std::max<std::int64_t>(query.min_impressions.value_or(k_default_min_impressions), 1);
  const std::int64_t limit =
      std::clamp<std::int64_t>(query.limit.value_or(k_default_limit), 1, k_max_limit);
  // quick_wins reads 0 days as 1 and more than 480 as 480.
  const auto report = wins::quick_wins(*state.db, site.id, min_impressions, limit,
                                       query.days.value_or(k_default_days));
  return Response::json(200, wins::wins_report_to_compact_json(report));
}

Response api_get_page_report(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto query = read_query<PageReportQuery>(request, k_page_report_query);
  const db::Site site = require_site(state, domain);
  const auto report =
      wins::page_report(*state.db, site.id, query.url, query.days.value_or(k_default_days));
  return Response::json(200, wins::page_report_to_compact_json(report));
}

}  // namespace kestrune::api::handlers
