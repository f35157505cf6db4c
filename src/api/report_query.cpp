/*
 * Reads the report routes' three optional integer query keys through a fixed record table.
 * report_bounds then fills in the route's defaults and bounds.
 */
#include "api/report_query.hpp"

#include <algorithm>

namespace kestrune::api {

namespace {
const RecordSpec<ReportQuery> k_report_query = record<ReportQuery>(
    "ReportQuery", {field("min_impressions", &ReportQuery::min_impressions),
                    field("limit", &ReportQuery::limit), field("days", &ReportQuery::days)});
}

ReportQuery read_report_query(const Request& request) {
  return read_query<ReportQuery>(request, k_report_query);
}

ReportBounds report_bounds(const ReportQuery& query, const ReportDefaults& defaults) {
  // For example, limit=500 with max_limit 100 gives 100, limit=0 gives 1, and min_impressions=-5
  // gives 1. std::clamp needs max_limit of at least 1.
  return {std::max<std::int64_t>(query.min_impressions.value_or(defaults.min_impressions), 1),
          std::clamp<std::int64_t>(query.limit.value_or(defaults.limit), 1, defaults.max_limit),
          query.days.value_or(defaults.days)};
}

}  // namespace kestrune::api
