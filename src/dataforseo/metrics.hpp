// Keyword metrics from DataForSEO (search volume, difficulty, cost per click, main intent), kept
// in the table keyword_metrics for 30 days per keyword, DataForSEO location and language.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app_state.hpp"

namespace kestrune::dataforseo {

struct KeywordMetrics {
  std::string keyword;  // normalised
  std::optional<std::int64_t> volume;
  std::optional<std::int64_t> difficulty;
  std::optional<double> cpc;
  std::optional<std::string> intent;
};

struct FetchCounts {
  std::size_t fetched = 0;  // sent to DataForSEO (and stored)
  std::size_t cached = 0;   // fresh in the cache, not sent
  std::size_t skipped = 0;  // stale but beyond the settings' max_keywords
};

// An entry this old (in seconds) or older is fetched again.
inline constexpr std::int64_t k_metrics_max_age = 2'592'000;
// Keywords per DataForSEO keyword-overview request.
inline constexpr std::size_t k_overview_batch = 700;

// The one normal form of a keyword: the pieces between runs of Unicode white space joined by one
// space, fully lower-cased, cut to its first 80 characters.
std::string normalize_keyword(std::string_view text);

// One item of the keyword-overview answer; none when its `keyword` is not a text.
std::optional<KeywordMetrics> parse_keyword_metrics(const nlohmann::json& item);

// Refreshes the cache for `keywords` (any form; normalised, those under 2 characters dropped,
// repeats dropped keeping the first). A keyword is sent when it has no entry for the settings'
// location and language or its entry is 30 days old, at most max_keywords of them in input order,
// in requests of 700; each sent keyword is stored, with NULL metrics when DataForSEO returned
// none for it. Throws AppError Invalid k_not_configured before anything else without settings,
// the errors of the DataForSEO client, and DbError; batches already stored stay stored.
FetchCounts fetch_keyword_metrics(const core::AppState& state,
                                  const std::vector<std::string>& keywords);

// The cached entries of `keywords` (normalised for the lookup) for the settings' location and
// language, whatever their age, by stored keyword. Empty without settings (no query runs).
// Throws AppError (Db) or DbError.
std::unordered_map<std::string, KeywordMetrics> load_cached_metrics(
    const core::AppState& state, const std::vector<std::string>& keywords);

// The cached entries of `keywords` in request order, for each keyword found (a keyword given
// twice yields its entry twice).
std::vector<KeywordMetrics> cached_metrics_rows(
    const std::vector<std::string>& keywords,
    const std::unordered_map<std::string, KeywordMetrics>& cached);

}  // namespace kestrune::dataforseo
