// Live Google organic results of one keyword from DataForSEO, in the market of the settings in
// use. Nothing is stored: every call is one request.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"

namespace kestrune::dataforseo {

struct SerpRow {
  std::int64_t rank = 0;  // rank_group; 0 when it is not an integer that fits
  std::string url;
  std::string title;    // "" when absent
  std::string snippet;  // the item's description; "" when absent
};

// The row of an item of type "organic" whose url is a text beginning "http"; none otherwise.
std::optional<SerpRow> parse_serp_item(const nlohmann::json& item);

// The accepted rows of the result's `items`, in their order; empty when there are none.
std::vector<SerpRow> serp_items(const nlohmann::json& result);

// The organic results of `keyword` (normalised; depth 10). Throws AppError Invalid
// k_not_configured without settings (whatever the keyword), then "keyword required" when the
// normalised keyword has fewer than 2 characters, then the errors of the DataForSEO client.
std::vector<SerpRow> live_serp(const core::AppState& state, std::string_view keyword);

}  // namespace kestrune::dataforseo
