// The pages of a site that earn links from its listings, the pages its listings should link and do
// not yet, and how each of them did in Google Search over the last 28 days.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// The Search Console look-back of the report: the window starts at the UTC date this long before
// now.
inline constexpr std::int64_t k_backlink_pages_window_seconds = 28 * 86400;

// A link found on a live listing.
struct PageSource {
  std::int64_t id = 0;  // the directory
  std::string name;
  std::optional<std::string> listing_url;
  std::string anchor;
  std::string rel;
};

// A listing that should link the page and does not (yet).
struct PageMissing {
  std::int64_t id = 0;  // the directory
  std::string name;
  std::string status;
  bool checked = false;  // the listing has been checked at least once
};

// One page, by its url_key.
struct BacklinkPage {
  std::string page;
  std::int64_t live = 0;      // links found on live listings
  std::int64_t dofollow = 0;  // of which "dofollow"
  std::vector<PageSource> sources;
  std::vector<PageMissing> missing;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  std::optional<double> position;  // impression-weighted, one decimal; none without impressions
};

// Every page that a live listing links or a listing should link (rejected and skipped ones
// aside), with the Search Console figures of every stored page of the same key since the window
// start; by live links, then clicks (both descending), then page bytewise. Throws DbError.
std::vector<BacklinkPage> backlink_pages(db::Pool& pool, const db::Site& site);

}  // namespace kestrune::backlinks
