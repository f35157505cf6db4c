// The link check of listing pages: fetch the page that shows a site's listing on a directory
// (through the guarded fetch), find the links to the site on it, record them on the listing and
// move the listing through its statuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backlinks/listings.hpp"
#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// Stored in `check_error` when a page carries no link to the site.
inline constexpr std::string_view k_no_link_text =
    "no link to the site in the page HTML (it may only appear after JavaScript runs)";

// The status of a listing after a completed check that did or did not find a link to the site:
// "todo", "submitted" and "lost" become "live" with a link; "live" becomes "lost" and "todo"
// "submitted" without one; any other status stays.
std::string status_after_check(std::string_view status, bool link_found);

// Checks the site's listing of directory `directory_id` and gives it as read back afterwards;
// none when the site sees no such directory. A fetch that fails or a page answering 400 or above
// is recorded in `checked_at` and `check_error` (its first 300 characters) and is not an error of
// the call. Throws AppError Invalid "set the listing URL first" (nothing written) and DbError.
std::optional<DirectoryListing> check_listing(const core::AppState& state, const db::Site& site,
                                              std::int64_t directory_id);

// Checks, one after another, every listing of the site that has a listing URL and a status of
// "todo", "submitted", "live" or "lost"; a listing whose check fails is logged as the warning
// "backlink check failed" (with `site`, `directory` and `error`) and the rest go on. Gives the
// number of listings selected. Throws DbError when the selection fails.
std::size_t check_site_listings(const core::AppState& state, const db::Site& site);

}  // namespace kestrune::backlinks
