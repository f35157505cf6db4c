/*
 * Serializes a RadarReport to compact JSON. ordered_json keeps keys in insertion order, row_json
 * and idea_json each build one array element, and optional fields go through json_or_null.
 */
#include "keywords/keywords_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::keywords {

namespace {

using nlohmann::ordered_json;

ordered_json row_json(const RadarRow& r) {
  ordered_json j = ordered_json::object();
  j["query"] = r.query;
  j["page"] = r.page;
  j["clicks"] = r.clicks;
  j["impressions"] = r.impressions;
  j["ctr"] = r.ctr;
  j["position"] = r.position;
  j["intent"] = r.intent;
  j["kind"] = r.kind;
  j["potential_clicks"] = r.potential_clicks;
  // These metrics are filled only by keyword_report from the cache; rows straight from
  // keyword_radar leave them absent.
  j["volume"] = core::json_or_null<ordered_json>(r.volume);
  j["difficulty"] = core::json_or_null<ordered_json>(r.difficulty);
  j["cpc"] = core::json_or_null<ordered_json>(r.cpc);
  return j;
}

ordered_json idea_json(const LinkIdea& idea) {
  ordered_json j = ordered_json::object();
  j["source_page"] = idea.source_page;
  j["source_clicks"] = idea.source_clicks;
  j["target_page"] = idea.target_page;
  j["anchor"] = idea.anchor;
  j["target_position"] = idea.target_position;
  return j;
}

}  // namespace

std::string radar_report_to_json(const RadarReport& report) {
  ordered_json j = ordered_json::object();
  // Both dates are null when the site has no stored window, since keyword_radar then returns the
  // report without setting them.
  j["start_date"] = core::json_or_null<ordered_json>(report.start_date);
  j["end_date"] = core::json_or_null<ordered_json>(report.end_date);
  // The arrays are created even when empty, so "keywords" and "link_ideas" always appear as lists.
  ordered_json rows = ordered_json::array();
  for (const auto& r : report.keywords) rows.push_back(row_json(r));
  j["keywords"] = std::move(rows);
  ordered_json ideas = ordered_json::array();
  for (const auto& i : report.link_ideas) ideas.push_back(idea_json(i));
  j["link_ideas"] = std::move(ideas);
  return core::dump_json(j);
}

}  // namespace kestrune::keywords
