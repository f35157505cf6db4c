// Directories a site owns: places the owner adds by hand or an AI engine suggests, stored beside
// the catalog in `directories` with the site's id and one row per site and URL.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backlinks/listings.hpp"
#include "db/pool.hpp"

namespace kestrune::backlinks {

// The most directories a site may own when the owner adds them by hand.
inline constexpr std::int64_t k_max_site_directories = 500;

// The costs and the expected link types a directory may have.
inline constexpr std::array<std::string_view, 4> k_directory_costs = {"free", "free_limited",
                                                                      "paid", "unknown"};
inline constexpr std::array<std::string_view, 3> k_directory_link_types = {"dofollow", "nofollow",
                                                                           "unknown"};

// A place to add, as given: every text is cleaned by add_directory.
struct NewDirectory {
  std::string name;                     // trimmed, cut to 120 characters, required
  std::string url;                      // an http(s) URL
  std::optional<std::string> category;  // one of k_directory_categories, else "other"
  std::optional<std::string> notes;     // trimmed, cut to 500 characters; blank is none
  std::optional<std::string> cost;      // one of k_directory_costs; blank is "unknown"
  std::optional<std::string> link;      // one of k_directory_link_types; blank is "unknown"
};

// Stores `entry` as a directory of site `site_id` with `source` ("custom" or "ai") and gives it
// as the site sees it. The row's key is "site:{site_id}:{URL}" with the URL as parse_http_url
// serializes it, so a URL the site already holds gives the stored row unchanged. Checks, in
// order and before anything is written: the URL (parse_http_url's AppError), the name (Invalid
// "name is required"), the blocked domains (Invalid "{domain} is blacklisted" for the URL's
// normalised host when it is a blocked domain or lies under one), then cost and link
// (validate_choice's AppError). Throws DbError, also when the row is not found after the insert.
DirectoryListing add_directory(db::Pool& pool, const NewDirectory& entry, std::string_view source,
                               std::int64_t site_id);

// add_directory's checks and insert on `conn`, inside the caller's transaction (which may first
// check what the insert depends on); reads nothing back. Throws as add_directory does.
void insert_site_directory(db::Connection& conn, const NewDirectory& entry, std::string_view source,
                           std::int64_t site_id);

// The refusal of an owner's add once the site owns k_max_site_directories directories.
inline constexpr std::string_view k_site_directories_limit_text =
    "at most 500 custom entries per site";

enum class AddStatus { Added, LimitReached };

struct AddedDirectory {
  AddStatus status = AddStatus::Added;
  DirectoryListing row;  // the stored row, when Added
};

// add_directory with source "custom" behind the owner's limit: when the site already owns
// k_max_site_directories directories (every source; counted before the entry is looked at),
// gives LimitReached and stores nothing. The count and the insert share one write transaction, so
// simultaneous adds never take a site past the limit. Throws as add_directory does.
AddedDirectory add_custom_directory(db::Pool& pool, const NewDirectory& entry,
                                    std::int64_t site_id);

}  // namespace kestrune::backlinks
