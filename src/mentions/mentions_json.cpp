/*
 * Turns prompts and report records into JSON text through core::dump_json. Prompts use
 * ordered_json, so their members come out in the order they are set; the report helpers use plain
 * json, whose object members sort by name. mentions_report_to_json builds the trend entries and
 * the latest run, and latest_json builds one object per result with result_json.
 */
#include "mentions/mentions_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::mentions {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

ordered_json prompt_json(const Prompt& p) {
  ordered_json j = ordered_json::object();
  j["id"] = p.id;
  j["prompt"] = p.prompt;
  j["active"] = p.active;
  j["created_at"] = p.created_at;
  return j;
}

// The members of the report's objects are sorted by `json` itself.
json trend_json(const TrendEntry& e) {
  return json{{"answers", e.answers},     {"cited", e.cited},   {"errors", e.errors},
              {"mentioned", e.mentioned}, {"run_id", e.run_id}, {"started_at", e.started_at}};
}

json result_json(const ReportResult& r) {
  // urls_json is stored JSON text; text that does not parse becomes an empty array instead of an
  // exception, so one bad row cannot stop the report from being written.
  json urls = json::parse(r.urls_json, nullptr, /*allow_exceptions=*/false);
  if (urls.is_discarded()) urls = json::array();
  json j = json::object();
  j["answer"] = core::json_or_null<json>(r.answer);
  j["brand_rank"] = core::json_or_null<json>(r.brand_rank);
  j["cited"] = r.cited;
  j["competitors"] = r.competitors;
  j["engine"] = r.engine;
  j["error"] = core::json_or_null<json>(r.error);
  j["mentioned"] = r.mentioned;
  j["model"] = r.model;
  j["prompt"] = r.prompt;
  j["prompt_id"] = r.prompt_id;
  j["urls"] = std::move(urls);
  return j;
}

json latest_json(const LatestRun& latest) {
  json results = json::array();
  for (const auto& r : latest.results) results.push_back(result_json(r));
  json share = json::object();
  // A later entry with the same name overwrites an earlier one in the object.
  for (const auto& [name, count] : latest.share_of_voice) share[name] = count;
  return json{{"results", std::move(results)},
              {"run_id", latest.run_id},
              {"share_of_voice", std::move(share)}};
}

}  // namespace

std::string prompt_to_json(const Prompt& prompt) { return core::dump_json(prompt_json(prompt)); }

std::string prompts_to_json(const std::vector<Prompt>& prompts) {
  ordered_json list = ordered_json::array();
  for (const auto& p : prompts) list.push_back(prompt_json(p));
  return core::dump_json(list);
}

std::string run_started_json() { return core::dump_json(json{{"status", "started"}}); }

std::string mentions_report_to_json(const MentionsReport& report, std::optional<bool> running,
                                    int indent) {
  json trend = json::array();
  for (const auto& e : report.trend) trend.push_back(trend_json(e));
  json j = json::object();
  // latest is always present as a member and is null when there is no run; running appears only
  // when a value is given.
  j["latest"] = report.latest ? latest_json(*report.latest) : json(nullptr);
  j["trend"] = std::move(trend);
  if (running) j["running"] = *running;
  return core::dump_json(j, indent);
}

}  // namespace kestrune::mentions
