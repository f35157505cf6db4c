/*
 * Builds the backlink-pages report of a site from its directory listings and Search Console. A
 * live listing contributes its found links, and a listing whose target page is not yet linked
 * contributes that page. Both are keyed by core::url_key in one ordered map, so URL variants that
 * share a key merge into a single entry. Search Console groups since the window start then add
 * clicks, impressions and weighted positions to keys already in the map. The result is sorted by
 * live links, then clicks.
 */
#include "backlinks/pages.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "backlinks/listings.hpp"
#include "core/day.hpp"
#include "core/html.hpp"
#include "core/text.hpp"
#include "gsc/aggregate.hpp"

namespace kestrune::backlinks {

namespace {

// Rounds toward negative infinity, whereas C++ division truncates toward zero. For example,
// -1/86400 gives 0 but floor_div gives -1, so a time before 1970 still maps to the previous day.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// "%Y-%m-%d" of the UTC date 28 days before now.
std::string window_start() {
  // Dividing Unix seconds by 86400 gives the UTC day number: 1,700,000,000 minus 2,419,200 is
  // 1,697,580,800, which is day 19,648.
  return core::format_day_number(
      floor_div(core::now_unix() - k_backlink_pages_window_seconds, 86400));
}

// For example, 12.345 becomes 123.45, rounds to 123 and gives 12.3; halves round away from zero.
double round_one_decimal(double value) { return std::round(value * 10.0) / 10.0; }

}  // namespace

std::vector<BacklinkPage> backlink_pages(db::Pool& pool, const db::Site& site) {
  std::map<std::string, BacklinkPage> pages;
  // try_emplace leaves an existing entry as it is, and only a new entry gets its page set to the
  // key.
  const auto entry = [&pages](const std::string& key) -> BacklinkPage& {
    auto [it, added] = pages.try_emplace(key);
    if (added) it->second.page = key;
    return it->second;
  };

  for (const auto& row : list_directories(pool, site.id)) {
    if (row.status == "live") {
      for (const auto& link : row.links) {
        const auto key = core::url_key(link.url);
        // A link whose URL yields no key is left out of the report entirely.
        if (!key) continue;
        BacklinkPage& page = entry(*key);
        ++page.live;
        if (link.rel == "dofollow") ++page.dofollow;
        page.sources.push_back({row.id, row.name, row.listing_url, link.anchor, link.rel});
      }
    }
    // Comparing the optional with true makes a never-checked listing (none) count as missing, just
    // as false does.
    if (!row.target_url || row.target_linked == true || row.status == "rejected" ||
        row.status == "skipped")
      continue;
    if (const auto key = core::url_key(*row.target_url))
      entry(*key).missing.push_back({row.id, row.name, row.status, row.checked_at.has_value()});
  }

  // Search Console pages fold into the entries of their keys; they never add one.
  std::unordered_map<std::string, double> weighted;
  // With no pages there is nothing to fold into, so Search Console is not queried at all.
  if (!pages.empty()) {
    gsc::aggregate_pages(pool, site.id, gsc::DateRange{window_start(), std::nullopt},
                         [&](const gsc::PageGroups& group) {
                           const auto key = core::url_key(group.page);
                           if (!key) return;
                           const auto it = pages.find(*key);
                           if (it == pages.end()) return;
                           it->second.clicks += group.all.clicks;
                           it->second.impressions += group.all.impressions;
                           // The weighted positions of every group with this key are summed here
                           // and divided below by the key's summed impressions.
                           weighted[*key] += group.all.weighted_position;
                         });
  }

  std::vector<BacklinkPage> out;
  out.reserve(pages.size());
  for (auto& [key, page] : pages) {
    // A page without impressions keeps position none, which also avoids dividing by zero.
    if (page.impressions > 0) {
      if (const auto it = weighted.find(key); it != weighted.end())
        page.position = round_one_decimal(it->second / static_cast<double>(page.impressions));
    }
    out.push_back(std::move(page));
  }
  // The map gave page order; a stable sort keeps it within equal live and clicks.
  std::stable_sort(out.begin(), out.end(), [](const BacklinkPage& a, const BacklinkPage& b) {
    // Both keys sort descending, so 3 live links with 0 clicks come before 2 live links with 50
    // clicks.
    if (a.live != b.live) return a.live > b.live;
    return a.clicks > b.clicks;
  });
  return out;
}

}  // namespace kestrune::backlinks
