/*
 * Serializes a SitemapReport into its JSON form. Each top-level member is first set to null or an
 * empty value so that every key is present, then filled from the report, with optional fields
 * turned into null through core::json_or_null. Two members are JSON text kept in strings; they are
 * reparsed, with a fallback value when the text does not parse. Keys come out sorted because
 * nlohmann::json objects keep their members in a std::map, whatever the insertion order.
 */
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "sitemap/report.hpp"

namespace kestrune::sitemap {

namespace {

nlohmann::json parsed_or(const std::string& text, nlohmann::json fallback) {
  // Parsing without exceptions returns a discarded value on bad text instead of throwing, so one
  // malformed stored value cannot fail the whole report.
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  return value.is_discarded() ? fallback : value;
}

}  // namespace

std::string sitemap_report_to_json(const SitemapReport& report, int indent) {
  nlohmann::json out = nlohmann::json::object();
  // counts is an empty object, not null, when no page has issues.
  out["counts"] = nlohmann::json::object();
  for (const auto& [code, count] : report.counts) out["counts"][code] = count;

  out["coverage"] = nullptr;
  if (report.coverage) {
    nlohmann::json missing = nlohmann::json::array();
    for (const auto& m : report.coverage->missing) {
      missing.push_back({{"clicks", m.clicks}, {"impressions", m.impressions}, {"page", m.page}});
    }
    out["coverage"] = {{"days", k_coverage_days},
                       {"missing", std::move(missing)},
                       {"no_impressions", report.coverage->no_impressions}};
  }

  out["google"] = nullptr;
  // Google JSON that does not parse shows as null, the same as having no Google section.
  if (report.google_json) out["google"] = parsed_or(*report.google_json, nullptr);

  out["last_run"] = nullptr;
  if (const auto& run = report.last_run) {
    out["last_run"] = {{"checked", run->checked},
                       {"error", core::json_or_null(run->error)},
                       {"finished_at", run->finished_at},
                       {"issues", run->issues},
                       {"sitemaps", parsed_or(run->sitemaps, nlohmann::json::array())},
                       {"started_at", run->started_at},
                       {"urls", run->urls}};
  }

  nlohmann::json problems = nlohmann::json::array();
  for (const auto& row : report.problems) {
    problems.push_back({{"canonical", core::json_or_null(row.canonical)},
                        {"final_url", core::json_or_null(row.final_url)},
                        {"issues", issue_codes(row.issues)},
                        {"lastmod", core::json_or_null(row.lastmod)},
                        {"status", core::json_or_null(row.status)},
                        {"url", row.url}});
  }
  out["problems"] = std::move(problems);
  out["running"] = report.running;
  out["sitemap_url"] = core::json_or_null(report.sitemap_url);
  return core::dump_json(out, indent);
}

}  // namespace kestrune::sitemap
