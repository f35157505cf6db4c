// The query of the report routes (quick wins and keyword radar).
#pragma once

#include <cstdint>
#include <optional>

#include "api/readers.hpp"

namespace kestrune::api {

// Each member is absent when its key is not in the query; every route applies its own defaults
// and bounds.
struct ReportQuery {
  std::optional<std::int64_t> min_impressions;
  std::optional<std::int64_t> limit;
  std::optional<std::uint32_t> days;
};

// Reads `min_impressions`, `limit` and `days`; other keys are ignored. Throws the query reader's
// 400 refusal for a value that is not a decimal integer of its type or a key given twice.
ReportQuery read_report_query(const Request& request);

// What a report takes when a value is absent, and its largest limit.
struct ReportDefaults {
  std::int64_t min_impressions;
  std::int64_t limit;
  std::int64_t max_limit;
  std::uint32_t days;
};

// A report query's values with the defaults filled in: min_impressions at least 1, limit within
// 1..max_limit, days as given (the reports bound the days themselves).
struct ReportBounds {
  std::int64_t min_impressions;
  std::int64_t limit;
  std::uint32_t days;
};
ReportBounds report_bounds(const ReportQuery& query, const ReportDefaults& defaults);

}  // namespace kestrune::api
