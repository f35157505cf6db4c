// The sitemap report of a site: its latest finished run, issue counts, the pages with problems,
// coverage against its Search Console pages of the last 90 days, whether a check is running and
// the stored sitemap URL. It only reads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/sites.hpp"
#include "sitemap/store.hpp"

namespace kestrune::sitemap {

inline constexpr int k_coverage_days = 90;
inline constexpr std::size_t k_missing_cap = 50;
inline constexpr std::size_t k_no_impressions_cap = 200;

struct MissingPage {
  std::string page;  // as Search Console stored it
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
};

struct Coverage {
  std::vector<MissingPage> missing;         // pages with clicks not in the sitemap, most first
  std::vector<std::string> no_impressions;  // healthy sitemap pages without impressions
};

struct SitemapReport {
  std::map<std::string, std::int64_t> counts;  // pages per issue code
  std::optional<Coverage> coverage;            // none without stored pages or Search Console rows
  std::optional<RunRow> last_run;
  std::vector<PageRow> problems;  // pages with issues, by URL
  bool running = false;
  std::optional<std::string> sitemap_url;
  // The Google section as compact JSON text ({"sitemaps": [...]} or {"error": "..."}); none
  // when it does not apply. Filled by the caller, which may reach Search Console.
  std::optional<std::string> google_json;
};

// The report of what the site's checks stored, at the time `now` (the window starts on the UTC
// date 90 days before it). The Google section is left empty. Fails with database errors.
SitemapReport sitemap_report(db::Pool& pool, const db::Site& site, std::int64_t now);

// The report as JSON, members sorted by name; pretty with `indent` >= 0.
std::string sitemap_report_to_json(const SitemapReport& report, int indent = -1);

}  // namespace kestrune::sitemap
