/*
 * Builds Search Console reports for listed pages. page_reports gives each listed page a report,
 * finds the data window, then makes two aggregate_listed_pages passes, current window then
 * previous period, each callback copying a page's totals into every slot that listed it.
 * page_report wraps a one-page list. Without a window the reports keep zeros and absent dates.
 */
#include "wins/page_report.hpp"

#include <algorithm>
#include <unordered_map>

#include "gsc/aggregate.hpp"
#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::wins {

using gsc::data_window;
using gsc::DataWindow;
using gsc::expected_ctr;
using gsc::round_to;

namespace {

constexpr std::size_t k_max_queries = 50;

// The page's queries with impressions: most clicks, then most impressions, then query order.
std::vector<PageQueryRow> page_queries(const gsc::PageGroups& page) {
  std::vector<const gsc::QueryGroup*> groups;
  for (const auto& g : page.queries)
    if (g.shown.rows > 0) groups.push_back(&g);
  // Only the best n are sorted: 80 qualifying queries give the top 50 in order.
  const auto n = std::min(k_max_queries, groups.size());
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(n), groups.end(),
                    [](const gsc::QueryGroup* a, const gsc::QueryGroup* b) {
                      if (a->shown.clicks != b->shown.clicks)
                        return a->shown.clicks > b->shown.clicks;
                      if (a->shown.impressions != b->shown.impressions)
                        return a->shown.impressions > b->shown.impressions;
                      // The final tie-break on query text keeps the order independent of row
                      // order.
                      return a->query < b->query;
                    });
  std::vector<PageQueryRow> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto& g = *groups[i];
    out.push_back({std::string(g.query), g.shown.clicks, g.shown.impressions,
                   round_to(g.shown.position(), 1)});
  }
  return out;
}

}  // namespace

std::vector<PageReport> page_reports(db::Pool& pool, std::int64_t site_id,
                                     std::span<const std::string> pages, std::uint32_t days) {
  std::vector<PageReport> reports(pages.size());
  // Keys are views into `pages`, so a repeated URL shares one key: ["/a","/b","/a"] maps "/a" to
  // slots {0, 2}.
  std::unordered_map<std::string_view, std::vector<std::size_t>> slots;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    reports[i].page = pages[i];
    slots[pages[i]].push_back(i);
  }
  const auto window = data_window(pool, site_id, days);
  // Without a window each report carries only its page.
  if (!window) return reports;
  for (auto& r : reports) {
    r.start_date = window->start;
    r.end_date = window->end;
  }

  gsc::aggregate_listed_pages(pool, site_id, {window->start, window->end}, pages,
                              [&](const gsc::PageGroups& page) {
                                const auto it = slots.find(page.page);
                                if (it == slots.end()) return;
                                // Queries are built once per page and copied into each slot that
                                // lists it.
                                auto queries = page_queries(page);
                                for (const auto i : it->second) {
                                  auto& r = reports[i];
                                  r.clicks = page.all.clicks;
                                  r.impressions = page.all.impressions;
                                  // Position stays absent when the window has no impressions for
                                  // the page.
                                  if (page.all.impressions != 0)
                                    r.position = round_to(page.all.position(), 1);
                                  r.queries = queries;
                                }
                              });
  // The previous-period pass fills only the prev counts.
  gsc::aggregate_listed_pages(pool, site_id, {window->previous_start, window->previous_end}, pages,
                              [&](const gsc::PageGroups& page) {
                                const auto it = slots.find(page.page);
                                if (it == slots.end()) return;
                                for (const auto i : it->second) {
                                  reports[i].prev_clicks = page.all.clicks;
                                  reports[i].prev_impressions = page.all.impressions;
                                }
                              });
  return reports;
}

PageReport page_report(db::Pool& pool, std::int64_t site_id, std::string_view page,
                       std::uint32_t days) {
  const std::string pages[] = {std::string(page)};
  // A one-element list always yields one report, so front() is valid.
  return std::move(page_reports(pool, site_id, pages, days).front());
}

}  // namespace kestrune::wins
