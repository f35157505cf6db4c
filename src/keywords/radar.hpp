// The keyword radar: a site's Search Console rows of a look-back window grouped by query and page,
// each group with its click-through rate, average position, a guessed intent, where it stands
// (kind) and the clicks it could still win; beside them at most 20 internal-link ideas that point
// from a strong page of the site to a page ranking at striking distance or deeper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::keywords {

struct RadarRow {
  std::string query;
  std::string page;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double ctr = 0;               // 3 decimals
  double position = 0;          // impression-weighted, 1 decimal
  std::string_view intent;      // "transactional", "commercial" or "informational"
  std::string_view kind;        // "deep", "striking", "low_ctr", "top3" or "ranking"
  double potential_clicks = 0;  // 10 % of the impressions less the clicks, at least 0; 1 decimal
  // From the keyword-metrics cache; the radar itself leaves them absent.
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> difficulty;
  std::optional<double> cpc;
};

struct LinkIdea {
  std::string source_page;
  std::int64_t source_clicks = 0;  // clicks of all radar rows of the source page
  std::string target_page;
  std::string anchor;          // the target row's query
  double target_position = 0;  // the target row's rounded position
};

struct RadarReport {
  std::optional<std::string> start_date;  // absent when the site has no usable rows
  std::optional<std::string> end_date;
  std::vector<RadarRow> keywords;
  std::vector<LinkIdea> link_ideas;
};

// At most this many link ideas.
inline constexpr std::size_t k_max_link_ideas = 20;

// The radar over the window of `days` (0 read as 1, at most 480) that ends at the site's newest
// stored day: one row per query and page whose impressions (rows with impressions only) reach
// `min_impressions`, ordered by potential clicks, then impressions, both descending (then query
// and page, byte-wise), cut to `limit`. The link ideas are computed over all rows before the cut.
// Reads only; the window is read in one pass. Throws DbError.
RadarReport keyword_radar(db::Pool& pool, std::int64_t site_id, std::int64_t min_impressions,
                          std::size_t limit, std::uint32_t days);

// "transactional" when a word of the query (alphanumeric runs, fully lower-cased) is on the
// transactional list, else "commercial" when one is on the commercial list, else "informational".
std::string_view query_intent(std::string_view query);

// Where a group stands, from its unrounded position and click-through rate: "deep" beyond 20.5,
// "striking" from 7.5, "low_ctr" below half the expected rate, "top3" up to 3.5, else "ranking".
std::string_view radar_kind(double position, double ctr);

// The words of a text that link ideas compare: alphanumeric runs of at least 4 characters
// (counted before lower-casing), fully lower-cased; sorted, each once.
std::vector<std::string> word_set(std::string_view text);

}  // namespace kestrune::keywords
