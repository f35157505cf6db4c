/*
 * Connects the keyword radar to the DataForSEO metrics. keyword_report overlays cached volume,
 * difficulty and cpc on the radar's rows, matching by normalised query. fetch_site_keyword_metrics
 * feeds up to 5,000 radar queries, most impressions first, into a metrics fetch.
 */
#include "keywords/keywords.hpp"

#include <algorithm>

#include "db/pool.hpp"

namespace kestrune::keywords {

namespace {
constexpr std::size_t k_site_fetch_rows = 5'000;
}

RadarReport keyword_report(const core::AppState& state, std::int64_t site_id,
                           std::int64_t min_impressions, std::size_t limit, std::uint32_t days) {
  RadarReport report = keyword_radar(*state.db, site_id, min_impressions, limit, days);
  std::vector<std::string> queries;
  queries.reserve(report.keywords.size());
  for (const auto& row : report.keywords) queries.push_back(row.query);
  const auto cached = dataforseo::load_cached_metrics(state, queries);
  // With no cached entry at all, the report is returned as the radar built it.
  if (cached.empty()) return report;
  for (auto& row : report.keywords) {
    // Lookups use the normalised form, so queries that differ only in what normalisation removes
    // share one cache entry.
    const auto it = cached.find(dataforseo::normalize_keyword(row.query));
    if (it == cached.end()) continue;
    row.volume = it->second.volume;
    row.difficulty = it->second.difficulty;
    row.cpc = it->second.cpc;
  }
  return report;
}

dataforseo::FetchCounts fetch_site_keyword_metrics(const core::AppState& state,
                                                   std::int64_t site_id, std::uint32_t days) {
  RadarReport report = keyword_radar(*state.db, site_id, 1, k_site_fetch_rows, days);
  // A stable sort by impressions keeps the radar's own order among ties, and hands the fetch the
  // most-seen queries first.
  std::stable_sort(
      report.keywords.begin(), report.keywords.end(),
      [](const RadarRow& a, const RadarRow& b) { return a.impressions > b.impressions; });
  std::vector<std::string> queries;
  queries.reserve(report.keywords.size());
  for (auto& row : report.keywords) queries.push_back(std::move(row.query));
  return dataforseo::fetch_keyword_metrics(state, queries);
}

}  // namespace kestrune::keywords
