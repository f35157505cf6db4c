// The keyword radar joined with the DataForSEO keyword-metrics cache, and the radar's queries fed
// into the metrics fetch.
#pragma once

#include <cstdint>

#include "core/app_state.hpp"
#include "dataforseo/metrics.hpp"
#include "keywords/radar.hpp"

namespace kestrune::keywords {

// keyword_radar with each row's volume, difficulty and cpc taken from the cached metrics of its
// normalised query (for the DataForSEO market in use; all absent without settings or entry).
// Throws DbError or AppError (Db).
RadarReport keyword_report(const core::AppState& state, std::int64_t site_id,
                           std::int64_t min_impressions, std::size_t limit, std::uint32_t days);

// Fetches the metrics of the site's own queries: the radar's first 5,000 groups with at least one
// impression, most impressions first, handed to fetch_keyword_metrics (which drops repeats).
// Throws what keyword_radar and fetch_keyword_metrics throw.
dataforseo::FetchCounts fetch_site_keyword_metrics(const core::AppState& state,
                                                   std::int64_t site_id, std::uint32_t days);

}  // namespace kestrune::keywords
