/*
 * Turns authority history rows and summaries into JSON text. row_json builds one row object,
 * rows_json and summary_json reuse it, and the public functions dump the result through
 * core::dump_json. Keys go into nlohmann::json objects, which keep keys sorted, so members come
 * out in name order. watched_to_json uses ordered_json instead to keep "domain" before "history".
 */
#include "authority/authority_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::authority {

namespace {

using nlohmann::json;

json row_json(const AuthorityHistoryRow& row) {
  json j = json::object();
  // Reals pass through finite_or_null; opr_rank and ref_domains are integers, so they go through
  // json_or_null.
  j["ahrefs_dr"] = core::finite_or_null(row.ahrefs_dr);
  j["day"] = row.day;
  j["moz_da"] = core::finite_or_null(row.moz_da);
  j["opr"] = core::finite_or_null(row.opr);
  j["opr_rank"] = core::json_or_null(row.opr_rank);
  j["ref_domains"] = core::json_or_null(row.ref_domains);
  return j;
}

json rows_json(const std::vector<AuthorityHistoryRow>& rows) {
  json out = json::array();
  for (const auto& row : rows) out.push_back(row_json(row));
  return out;
}

json summary_json(const AuthoritySummary& summary) {
  json change = json::object();
  for (std::size_t i = 0; i < k_change_metrics.size(); ++i)
    change[std::string(k_change_metrics[i])] = core::finite_or_null(summary.change[i]);
  json j = json::object();
  j["change"] = std::move(change);
  j["domain"] = summary.domain;
  // A tracked domain with no history row gets "latest": null.
  j["latest"] = summary.latest ? row_json(*summary.latest) : json(nullptr);
  j["site"] = summary.site;
  return j;
}

}  // namespace

std::string history_to_json(const std::vector<AuthorityHistoryRow>& rows) {
  return core::dump_json(rows_json(rows));
}

std::string summaries_to_json(const std::vector<AuthoritySummary>& summaries, int indent) {
  json out = json::array();
  for (const auto& summary : summaries) out.push_back(summary_json(summary));
  return core::dump_json(out, indent);
}

std::string watched_to_json(std::string_view domain, const std::vector<AuthorityHistoryRow>& rows) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["domain"] = std::string(domain);
  // The row objects from rows_json keep their sorted member order inside the ordered outer object.
  out["history"] = rows_json(rows);
  return core::dump_json(out);
}

std::string domains_count_to_json(std::uint64_t count) {
  // The nested braces make an object with one member, not an array.
  return core::dump_json(json{{"domains", count}});
}

}  // namespace kestrune::authority
