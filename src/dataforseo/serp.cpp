/*
 * Fetches live Google organic results for one keyword and turns DataForSEO's result into SerpRow
 * values. live_serp checks the settings and the keyword, sends a single task, and hands the
 * extracted result to serp_items, which keeps only the items parse_serp_item accepts. Parsing
 * never throws on odd shapes: wrong types yield no row or empty fields.
 */
#include "dataforseo/serp.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "dataforseo/client.hpp"
#include "dataforseo/config.hpp"
#include "dataforseo/metrics.hpp"

namespace kestrune::dataforseo {

namespace {

// A missing key or a non-string value gives "", so a null or numeric title reads as empty text.
std::string text_member(const nlohmann::json& item, const char* key) {
  auto it = item.find(key);
  return it != item.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::optional<SerpRow> parse_serp_item(const nlohmann::json& item) {
  if (!item.is_object()) return std::nullopt;
  const auto type = item.find("type");
  if (type == item.end() || !type->is_string() || type->get_ref<const std::string&>() != "organic")
    return std::nullopt;
  const auto url = item.find("url");
  if (url == item.end() || !url->is_string() ||
      !core::starts_with(url->get_ref<const std::string&>(), "http"))
    return std::nullopt;
  SerpRow row;
  // A missing or non-integer rank_group leaves rank at 0.
  if (const auto rank = item.find("rank_group"); rank != item.end())
    row.rank = core::json_int64(*rank).value_or(0);
  row.url = url->get<std::string>();
  row.title = text_member(item, "title");
  row.snippet = text_member(item, "description");
  return row;
}

std::vector<SerpRow> serp_items(const nlohmann::json& result) {
  std::vector<SerpRow> rows;
  if (!result.is_object()) return rows;
  const auto items = result.find("items");
  if (items == result.end() || !items->is_array()) return rows;
  for (const auto& item : *items)
    if (auto row = parse_serp_item(item)) rows.push_back(std::move(*row));
  return rows;
}

std::vector<SerpRow> live_serp(const core::AppState& state, std::string_view keyword) {
  const DataForSeoConfig config = require_dataforseo_config(state);
  const std::string normal = normalize_keyword(keyword);
  // The settings check runs first, so without settings the keyword is never looked at; " a "
  // normalises to "a", one character, and is refused before any request.
  if (core::char_count(normal) < 2) throw core::AppError::invalid("keyword required");
  nlohmann::json task = nlohmann::json::object();  // keys go out sorted
  task["depth"] = 10;
  task["keyword"] = normal;
  task["language_code"] = config.language_code;
  task["location_code"] = config.location_code;
  const auto answer = dataforseo_request(state, config, "/serp/google/organic/live/advanced",
                                         nlohmann::json::array({std::move(task)}));
  return serp_items(dataforseo_result(answer));
}

}  // namespace kestrune::dataforseo
