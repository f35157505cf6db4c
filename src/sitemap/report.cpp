/*
 * Builds the sitemap report from stored data alone. One pass over the stored pages splits them
 * into problem rows, counted per issue code, and healthy ones, while collecting their normalized
 * URLs. When both pages and Search Console totals exist, the two are compared in both directions
 * to fill coverage. The latest run, the stored sitemap URL and the running flag are read
 * separately.
 */
#include "sitemap/report.hpp"

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "gsc/stored_rows.hpp"
#include "sitemap/parse.hpp"

namespace kestrune::sitemap {

SitemapReport sitemap_report(db::Pool& pool, const db::Site& site, std::int64_t now) {
  SitemapReport report;
  report.last_run = latest_finished_run(pool, site.id);

  const auto pages = stored_pages(pool, site.id);
  std::unordered_set<std::string> sitemap_pages;
  std::vector<const PageRow*> healthy;
  for (const auto& row : pages) {
    // URLs are compared in normalize_page_url form on both sides, so a trailing "/" or a fragment
    // does not count as a difference.
    sitemap_pages.insert(normalize_page_url(row.url));
    if (row.issues.empty()) {
      healthy.push_back(&row);
      continue;
    }
    for (const auto& code : issue_codes(row.issues)) ++report.counts[code];
    report.problems.push_back(row);
  }

  // now is in seconds: 90 days are 7,776,000 seconds, subtracted before format_day picks the day.
  const std::string start = core::format_day(now - std::int64_t{k_coverage_days} * 86'400);
  const auto gsc = gsc::page_totals_since(pool, site.id, start);
  if (!pages.empty() && !gsc.empty()) {
    Coverage coverage;
    std::unordered_set<std::string> with_impressions;
    for (const auto& row : gsc) {
      if (row.impressions > 0) with_impressions.insert(normalize_page_url(row.page));
    }
    for (const auto* row : healthy) {
      // The cap of 200 keeps the first healthy pages in stored order.
      if (coverage.no_impressions.size() >= k_no_impressions_cap) break;
      if (!with_impressions.contains(normalize_page_url(row->url))) {
        coverage.no_impressions.push_back(row->url);
      }
    }
    for (const auto& row : gsc) {
      if (row.clicks > 0 && !sitemap_pages.contains(normalize_page_url(row.page)) &&
          row.page.find('#') == std::string::npos) {
        coverage.missing.push_back({row.page, row.clicks, row.impressions});
      }
    }
    // The sort is stable, so pages with equal clicks keep the order of the Search Console rows;
    // the cap that follows keeps the 50 with the most clicks.
    std::stable_sort(
        coverage.missing.begin(), coverage.missing.end(),
        [](const MissingPage& a, const MissingPage& b) { return a.clicks > b.clicks; });
    if (coverage.missing.size() > k_missing_cap) coverage.missing.resize(k_missing_cap);
    report.coverage = std::move(coverage);
  }

  report.sitemap_url = stored_sitemap_url(pool, site.id);
  report.running = sitemap_run_in_progress(pool, site.id, now);
  return report;
}

}  // namespace kestrune::sitemap
