/*
 * Derives report windows by day-number arithmetic. The clamped length sets the start back from the
 * end day, and the previous period is the same length just before it. data_window takes the end
 * from the site's latest stored day.
 */
#include "gsc/window.hpp"

#include <algorithm>

#include "core/day.hpp"
#include "gsc/stored_rows.hpp"

namespace kestrune::gsc {

std::uint32_t window_length(std::uint32_t days) {
  return days == 0 ? 1 : std::min(days, k_max_window_days);
}

std::optional<DataWindow> window_ending(std::string_view end_text, std::uint32_t days) {
  const auto end_day = core::parse_day(end_text);
  if (!end_day) return std::nullopt;
  const std::uint32_t length = window_length(days);
  // The end day is included: length 7 ending at day 100 starts at 94, and the previous period runs
  // from 87 to 93.
  const std::int64_t start_day = *end_day - (length - 1);
  DataWindow w;
  w.start = core::format_day_number(start_day);
  w.end = std::string(end_text);
  w.length = length;
  w.previous_start = core::format_day_number(start_day - length);
  w.previous_end = core::format_day_number(start_day - 1);
  return w;
}

std::optional<DataWindow> data_window(db::Pool& pool, std::int64_t site_id, std::uint32_t days) {
  const auto latest = latest_gsc_day(pool, site_id);
  if (!latest) return std::nullopt;
  return window_ending(*latest, days);
}

}  // namespace kestrune::gsc
