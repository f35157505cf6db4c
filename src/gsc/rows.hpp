// Search Console performance rows and the reading of one searchAnalytics query answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::gsc {

// One row of the answer: one day, query and page.
struct GscRow {
  std::string date;
  std::string query;
  std::string page;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double position = 0;
};

// The rows of a 2xx answer body, in order, without building a JSON tree. Only the top-level
// `rows` array is read (missing, not an array or empty: no rows); each element gives one row,
// never skipped: `keys` elements 0-2 when they are strings (else ""), `clicks` and `impressions`
// as numbers truncated toward zero with saturation (anything else 0), `position` as a number
// (else 0). Invalid UTF-8 is read as U+FFFD. Throws AppError Invalid "invalid JSON from upstream:
// {}" when the body is not one complete JSON value.
std::vector<GscRow> read_gsc_rows(std::string_view body);

}  // namespace kestrune::gsc
