/*
 * Computes a sync's window from a Unix time: it ends on the UTC day before now, reaches back
 * sync_days(days) days, and is cut into chunks of at most 30 days, oldest first.
 */
#include "gsc/sync_window.hpp"

#include <algorithm>

#include "core/day.hpp"

namespace kestrune::gsc {

namespace {

constexpr std::int64_t k_seconds_per_day = 86'400;

// Days since 1970-01-01 of the UTC day holding `unix_seconds` (floored for times before 1970).
std::int64_t utc_day(std::int64_t unix_seconds) {
  std::int64_t day = unix_seconds / k_seconds_per_day;
  // Division truncates toward zero, so -1 second gives day 0 with remainder -1, and is moved back
  // to day -1.
  if (unix_seconds % k_seconds_per_day < 0) --day;
  return day;
}

}  // namespace

std::uint32_t sync_days(std::uint32_t days) {
  return std::clamp<std::uint32_t>(days, 1, k_max_sync_days);
}

SyncWindow sync_window(std::int64_t now_unix, std::uint32_t days) {
  const std::int64_t last = utc_day(now_unix) - 1;
  const std::int64_t first = last - (static_cast<std::int64_t>(sync_days(days)) - 1);
  SyncWindow window{core::format_day_number(first), core::format_day_number(last), {}};
  // A 45-day window gives one chunk of 30 days, then one of 15; only the newest chunk can be
  // short.
  for (std::int64_t s = first; s <= last;) {
    const std::int64_t chunk_last = std::min(s + k_chunk_days - 1, last);
    window.chunks.push_back({core::format_day_number(s), core::format_day_number(chunk_last)});
    s = chunk_last + 1;
  }
  return window;
}

}  // namespace kestrune::gsc
