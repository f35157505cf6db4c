// The days a Search Console sync fetches: a window ending yesterday (UTC), cut into chunks of at
// most 30 days because the API answers per date range.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::gsc {

// Most days a sync fetches, and the longest date range asked for in one query.
inline constexpr std::uint32_t k_max_sync_days = 480;
inline constexpr std::int64_t k_chunk_days = 30;

struct SyncChunk {
  std::string first;  // "%Y-%m-%d"
  std::string last;
};

struct SyncWindow {
  std::string start;              // first day of the window, "%Y-%m-%d"
  std::string end;                // yesterday, "%Y-%m-%d"
  std::vector<SyncChunk> chunks;  // oldest first, without gap or overlap; all but the last 30 days
};

// The number of days a sync of `days` fetches: 0 is read as 1, more than 480 as 480.
std::uint32_t sync_days(std::uint32_t days);

// The window of sync_days(days) days ending the day before the UTC day of `now_unix`.
SyncWindow sync_window(std::int64_t now_unix, std::uint32_t days);

}  // namespace kestrune::gsc
