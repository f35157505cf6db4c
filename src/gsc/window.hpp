// The look-back window of the Search Console reports. It always ends at the latest day for which a
// site has rows (not at today), so an old sync still gives a full report of its last weeks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::gsc {

// Longest window a report covers, in days.
inline constexpr std::uint32_t k_max_window_days = 480;

struct DataWindow {
  std::string start;           // first day, "%Y-%m-%d"
  std::string end;             // last day: the latest stored date text, exactly as stored
  std::uint32_t length = 1;    // days in [start, end], both ends included
  std::string previous_start;  // the equally long period that ends the day before `start`
  std::string previous_end;
};

// The number of days a window of `days` holds: 0 is read as 1, more than 480 as 480.
std::uint32_t window_length(std::uint32_t days);

// The window of window_length(days) days ending at the stored day `end_text`, with its previous
// period; none when `end_text` does not parse as a day.
std::optional<DataWindow> window_ending(std::string_view end_text, std::uint32_t days);

// The window ending at the site's latest stored date; none when the site has no rows or that date
// does not parse. Fails with DbError.
std::optional<DataWindow> data_window(db::Pool& pool, std::int64_t site_id, std::uint32_t days);

}  // namespace kestrune::gsc
