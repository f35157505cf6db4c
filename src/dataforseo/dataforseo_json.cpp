/*
 * Turns DataForSEO settings, balance status, keyword metrics, fetch counts and SERP rows into JSON
 * text for the API. The list and count writers use ordered_json, so members appear in the order
 * they are set; the settings view uses plain json, whose objects come out sorted by key.
 */
#include "dataforseo/dataforseo_json.hpp"

#include "core/json.hpp"

namespace kestrune::dataforseo {

namespace {

using nlohmann::ordered_json;

}  // namespace

nlohmann::json settings_view_json(const std::optional<SettingsView>& view) {
  // No settings become JSON null.
  if (!view) return nullptr;
  return {{"language_code", view->language_code},
          {"location_code", view->location_code},
          {"login", view->login},
          {"max_keywords", view->max_keywords},
          {"source", view->source}};
}

std::string dataforseo_status_to_json(const std::optional<DataForSeoStatus>& status) {
  // A missing status is written as the text of JSON null rather than as an object.
  if (!status) return core::dump_json(nlohmann::json(nullptr));
  nlohmann::json body = settings_view_json(status->view);
  // A balance error takes precedence over a balance; with neither, "balance" is null.
  if (status->balance_error) {
    body["balance_error"] = *status->balance_error;
  } else if (status->balance) {
    body["balance"] = *status->balance;
  } else {
    body["balance"] = nullptr;
  }
  return core::dump_json(body);
}

std::string keyword_metrics_to_json(const std::vector<KeywordMetrics>& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& m : rows) {
    ordered_json j = ordered_json::object();
    j["keyword"] = m.keyword;
    j["volume"] = core::json_or_null<ordered_json>(m.volume);
    j["difficulty"] = core::json_or_null<ordered_json>(m.difficulty);
    j["cpc"] = core::json_or_null<ordered_json>(m.cpc);
    j["intent"] = core::json_or_null<ordered_json>(m.intent);
    out.push_back(std::move(j));
  }
  return core::dump_json(out);
}

std::string fetch_counts_to_json(const FetchCounts& counts) {
  ordered_json j = ordered_json::object();
  j["fetched"] = counts.fetched;
  j["cached"] = counts.cached;
  j["skipped"] = counts.skipped;
  return core::dump_json(j);
}

std::string serp_rows_to_json(const std::vector<SerpRow>& rows) {
  ordered_json out = ordered_json::array();
  for (const auto& r : rows) {
    ordered_json j = ordered_json::object();
    j["rank"] = r.rank;
    j["url"] = r.url;
    j["title"] = r.title;
    j["snippet"] = r.snippet;
    out.push_back(std::move(j));
  }
  return core::dump_json(out);
}

}  // namespace kestrune::dataforseo
