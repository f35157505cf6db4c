/*
 * Checks a listing page for links to the site and records the result on the listing row.
 * check_listing reads the listing, fetches its page with state.check_http and extracts the links.
 * It then writes either the failure text or the links, their strongest kind, whether the target
 * page is linked and the next status, and reads the row back. check_site_listings collects the ids
 * first and releases that connection before checking them one by one.
 */
#include "backlinks/listing_check.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "backlinks/backlinks_json.hpp"
#include "backlinks/links.hpp"
#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/fetch.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace kestrune::backlinks {

namespace {

constexpr std::string_view k_log_target = "kestrune::backlinks";
// The most characters of a failure text kept in `check_error`.
constexpr std::size_t k_max_check_error_chars = 300;

// The links to the site on the listing page, or the text of why the page could not be read.
struct PageOutcome {
  std::vector<FoundLink> links;
  std::optional<std::string> failure;
};

// Every exception from the fetch, of any type, becomes the failure text, so a bad page never stops
// the caller. Links are looked for relative to the final URL after redirects.
PageOutcome read_listing_page(const core::HttpClient& check_http, const db::Site& site,
                              const std::string& listing_url) {
  std::optional<core::FetchedPage> page;
  try {
    page.emplace(core::fetch_page(check_http, listing_url));
  } catch (...) {
    return {{}, core::caught_error().text()};
  }
  // Example: a 404 answer gives the failure "HTTP 404" with no links; any status below 400 is
  // scanned.
  if (page->status >= 400) return {{}, fmt::format("HTTP {}", page->status)};
  return {extract_links(page->body, page->final_url, site.domain), std::nullopt};
}

// "dofollow" when any link is followed, else the kind of the first; none without links.
std::optional<std::string> strongest_rel(const std::vector<FoundLink>& links) {
  if (links.empty()) return std::nullopt;
  const bool followed = std::any_of(links.begin(), links.end(),
                                    [](const FoundLink& l) { return l.rel == "dofollow"; });
  // Example: links of kinds "ugc" then "sponsored" give "ugc", the first in page order.
  return followed ? std::string("dofollow") : links.front().rel;
}

}  // namespace

std::string status_after_check(std::string_view status, bool link_found) {
  if (status == "todo") return link_found ? "live" : "submitted";
  if (status == "submitted" || status == "live" || status == "lost")
    return link_found ? "live" : (status == "submitted" ? "submitted" : "lost");
  return std::string(status);
}

std::optional<DirectoryListing> check_listing(const core::AppState& state, const db::Site& site,
                                              std::int64_t directory_id) {
  db::Pool& pool = *state.db;
  const auto listing = get_directory_row(pool, site.id, directory_id);
  if (!listing) return std::nullopt;
  // This is refused before any fetch or write.
  if (!listing->listing_url) throw core::AppError::invalid("set the listing URL first");

  const PageOutcome outcome = read_listing_page(*state.check_http, site, *listing->listing_url);
  {
    auto conn = pool.acquire();
    // A failed read sets only checked_at and check_error; status, link_found and the links of the
    // last successful check stay.
    if (outcome.failure) {
      conn->execute(
          "UPDATE listings SET checked_at = ?, check_error = ? WHERE site_id = ? AND "
          "directory_id = ?",
          core::now_unix(), core::take_chars(*outcome.failure, k_max_check_error_chars), site.id,
          directory_id);
    } else {
      // A page read without error but with no matching link is a completed check: no link is
      // recorded, k_no_link_text becomes the error, and the status moves.
      const bool found = !outcome.links.empty();
      const std::optional<std::string_view> error =
          found ? std::nullopt : std::optional<std::string_view>(k_no_link_text);
      const std::int64_t checked_at = core::now_unix();
      // With nothing found, link_targets gets "[]" and strongest_rel gives none. target_linked
      // gives none when the listing has no target URL.
      conn->execute(
          "UPDATE listings SET status = ?, link_found = ?, link_rel = ?, link_targets = ?, "
          "target_linked = ?, checked_at = ?, check_error = ?, updated_at = ? WHERE site_id = ? "
          "AND directory_id = ?",
          status_after_check(listing->status, found), found, strongest_rel(outcome.links),
          found_links_to_json(outcome.links), target_linked(outcome.links, listing->target_url),
          checked_at, error, core::now_unix(), site.id, directory_id);
    }
  }
  // The row is read back after the connection scope closes, so the caller sees it as stored,
  // including columns this update did not set.
  return get_directory_row(pool, site.id, directory_id);
}

std::size_t check_site_listings(const core::AppState& state, const db::Site& site) {
  std::vector<std::int64_t> ids;
  {
    auto conn = state.db->acquire();
    // These are the statuses status_after_check moves from; listings in any other status are not
    // checked.
    auto st = conn->prepare(
        "SELECT directory_id FROM listings WHERE site_id = ? AND listing_url IS NOT NULL AND "
        "status IN ('todo', 'submitted', 'live', 'lost')");
    st.bind_all(site.id);
    while (st.step()) ids.push_back(st.get_int64(0));
  }
  // One listing at a time: the checks of a site go to many different directories, and a slow
  // page costs only its own time-out.
  for (const std::int64_t id : ids) {
    // Each check catches its own failure, DbError included, so one bad listing does not stop the
    // rest.
    try {
      check_listing(state, site, id);
    } catch (...) {
      core::log::warn(k_log_target, "backlink check failed",
                      {{"site", site.domain},
                       {"directory", std::to_string(id)},
                       {"error", core::caught_error().text()}});
    }
  }
  // The count includes listings whose check threw.
  return ids.size();
}

}  // namespace kestrune::backlinks
