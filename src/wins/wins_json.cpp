/*
 * Turns the quick-wins report and the page report into nlohmann ordered_json trees, then into
 * text. An anonymous-namespace helper maps each struct member by member. ordered_json keeps keys
 * in insertion order, so the output follows the order of the assignments below. The two
 * to_ordered_json overloads build the nested objects and arrays. The string functions pass the
 * finished tree through dump to core::dump_json: indent 2 for the pretty form, -1 for the compact
 * form.
 */
#include "wins/wins_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::wins {

namespace {

using nlohmann::ordered_json;

// The key order here is the order in the output, so `previous` and `totals` always list the same
// four keys in the same sequence.
ordered_json totals_json(const WinsTotals& t) {
  ordered_json j = ordered_json::object();
  j["clicks"] = t.clicks;
  j["impressions"] = t.impressions;
  j["queries"] = t.queries;
  j["pages"] = t.pages;
  return j;
}

ordered_json striking_json(const StrikingQuery& q) {
  ordered_json j = ordered_json::object();
  j["query"] = q.query;
  j["page"] = q.page;
  j["clicks"] = q.clicks;
  j["impressions"] = q.impressions;
  j["position"] = q.position;
  j["potential_clicks"] = q.potential_clicks;
  return j;
}

ordered_json low_ctr_json(const LowCtrPage& p) {
  ordered_json j = ordered_json::object();
  j["page"] = p.page;
  j["clicks"] = p.clicks;
  j["impressions"] = p.impressions;
  j["ctr"] = p.ctr;
  j["position"] = p.position;
  j["expected_ctr"] = p.expected_ctr;
  j["missed_clicks"] = p.missed_clicks;
  // The vector of query strings becomes a JSON array in the same order, which is most impressions
  // first as the report builds it.
  j["top_queries"] = p.top_queries;
  return j;
}

ordered_json query_row_json(const PageQueryRow& q) {
  ordered_json j = ordered_json::object();
  j["query"] = q.query;
  j["clicks"] = q.clicks;
  j["impressions"] = q.impressions;
  j["position"] = q.position;
  return j;
}

// Both report kinds go through this one call, so they share core::dump_json's writing rules.
std::string dump(const ordered_json& j, int indent) { return core::dump_json(j, indent); }

}  // namespace

// Each list starts as an explicit empty array, so a report with no entries writes [] rather than
// leaving the key out. The dates become null when absent.
ordered_json to_ordered_json(const WinsReport& report) {
  ordered_json j = ordered_json::object();
  j["start_date"] = core::json_or_null<ordered_json>(report.start_date);
  j["end_date"] = core::json_or_null<ordered_json>(report.end_date);
  j["totals"] = totals_json(report.totals);
  j["previous"] = totals_json(report.previous);
  ordered_json striking = ordered_json::array();
  for (const auto& q : report.striking_distance) striking.push_back(striking_json(q));
  j["striking_distance"] = std::move(striking);
  ordered_json low_ctr = ordered_json::array();
  for (const auto& p : report.low_ctr_pages) low_ctr.push_back(low_ctr_json(p));
  j["low_ctr_pages"] = std::move(low_ctr);
  return j;
}

// Only the dates and the average position are optional here. The click and impression counts,
// current and previous, are always written as integers.
ordered_json to_ordered_json(const PageReport& report) {
  ordered_json j = ordered_json::object();
  j["page"] = report.page;
  j["start_date"] = core::json_or_null<ordered_json>(report.start_date);
  j["end_date"] = core::json_or_null<ordered_json>(report.end_date);
  j["clicks"] = report.clicks;
  j["impressions"] = report.impressions;
  j["position"] = core::json_or_null<ordered_json>(report.position);
  j["prev_clicks"] = report.prev_clicks;
  j["prev_impressions"] = report.prev_impressions;
  ordered_json queries = ordered_json::array();
  for (const auto& q : report.queries) queries.push_back(query_row_json(q));
  j["queries"] = std::move(queries);
  return j;
}

// A two-space indent. `wins_report_to_compact_json` below builds the same tree and passes -1.
std::string wins_report_to_json(const WinsReport& report) {
  return dump(to_ordered_json(report), 2);
}

std::string wins_report_to_compact_json(const WinsReport& report) {
  return dump(to_ordered_json(report), -1);
}

std::string page_report_to_compact_json(const PageReport& report) {
  return dump(to_ordered_json(report), -1);
}

}  // namespace kestrune::wins
