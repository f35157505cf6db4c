// The JSON forms of the DataForSEO settings, keyword metrics and live search results.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "dataforseo/metrics.hpp"
#include "dataforseo/serp.hpp"
#include "dataforseo/settings_view.hpp"

namespace kestrune::dataforseo {

// {language_code, location_code, login, max_keywords, source} (keys sorted), or null.
nlohmann::json settings_view_json(const std::optional<SettingsView>& view);

// The view with `balance` (a number, or null) or `balance_error`, keys sorted; "null" without
// settings. Compact text.
std::string dataforseo_status_to_json(const std::optional<DataForSeoStatus>& status);

// [{keyword, volume, difficulty, cpc, intent}], each in that order, absent values null.
std::string keyword_metrics_to_json(const std::vector<KeywordMetrics>& rows);

// {fetched, cached, skipped} in that order.
std::string fetch_counts_to_json(const FetchCounts& counts);

// [{rank, url, title, snippet}], each in that order.
std::string serp_rows_to_json(const std::vector<SerpRow>& rows);

}  // namespace kestrune::dataforseo
