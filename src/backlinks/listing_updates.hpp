// The owner's edits of a site's listings: status, product, listing page, notes and the site's page
// the listing should link to; and the removal of a directory of the site's own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "backlinks/listings.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// The listing statuses, in the order the refusal message lists them.
inline constexpr std::array<std::string_view, 6> k_listing_statuses = {
    "todo", "submitted", "live", "lost", "rejected", "skipped"};

// The trimmed `value` when it is one of `allowed` exactly (case counts); `fallback` when it is
// absent or blank. Throws AppError Invalid "unknown value {} (allowed: {})" with the trimmed value
// and the allowed texts joined by ", ".
std::string validate_choice(const std::optional<std::string>& value,
                            std::span<const std::string_view> allowed, std::string_view fallback);

// `text` (not blank) as an http(s) URL whose host, normalised, is `site_domain` or a subdomain of
// it; gives the URL's serialization. Throws parse_http_url's AppError, or AppError Invalid "the
// target page must be on {site_domain}".
std::string validate_target_url(std::string_view text, std::string_view site_domain);

// The trimmed text cut to its first `limit` characters; none when absent or empty after that.
std::optional<std::string> clip_optional_text(const std::optional<std::string>& text,
                                              std::size_t limit);

// An edit of one listing. Each member: none keeps the stored value; a blank text clears it
// (a blank status keeps the stored one).
struct ListingUpdate {
  std::optional<std::string> status;
  std::optional<std::string> product;      // clipped to 120 characters
  std::optional<std::string> listing_url;  // an http(s) URL
  std::optional<std::string> notes;        // clipped to 1000 characters
  std::optional<std::string> target_url;   // an http(s) URL on the site or a subdomain
};

// Applies `update` to the site's listing of directory `directory_id` (creating the listing row)
// and gives the listing as read back; none when the site sees no such directory (also when it
// is gone by the re-read). Checks the target page, then the status, then the listing URL, and
// throws the first one's AppError Invalid before anything is written. A new listing URL on a
// "todo" listing makes it "submitted" unless the update names a status; a changed listing URL
// clears the last check's results. Throws DbError; the statements that ran before stay written.
std::optional<DirectoryListing> update_listing(db::Pool& pool, const db::Site& site,
                                               std::int64_t directory_id,
                                               const ListingUpdate& update);

// Deletes the site's own directory `directory_id` with its listings; false when the site owns no
// such directory (catalog rows are never deleted). Throws DbError.
bool delete_site_directory(db::Pool& pool, std::int64_t site_id, std::int64_t directory_id);

}  // namespace kestrune::backlinks
