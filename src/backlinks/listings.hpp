// A directory as one site sees it: the directory's own columns (a catalog row or one of the site's
// own), the site's listing of it with the results of its last link check, and the authority of
// the directory's domain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "backlinks/links.hpp"
#include "db/pool.hpp"

namespace kestrune::backlinks {

struct DirectoryListing {
  std::int64_t id = 0;
  std::string name;
  std::string url;
  std::string domain;
  std::string category;
  std::string cost;
  std::string link;  // the kind of link the directory is expected to give
  std::optional<std::string> notes;
  std::string source;  // "catalog", "custom" or "ai"
  std::optional<double> authority;
  std::optional<std::int64_t> authority_rank;
  std::string status;  // "todo" while the site has no listing row
  std::optional<std::string> product;
  std::optional<std::string> listing_url;
  std::optional<std::string> listing_notes;
  std::optional<bool> link_found;  // none until the first completed check
  std::optional<std::string> link_rel;
  std::optional<std::int64_t> checked_at;
  std::optional<std::string> check_error;
  std::optional<std::string> target_url;
  std::vector<FoundLink> links;  // found by the last completed check
  std::optional<bool> target_linked;
};

// The directory `directory_id` as site `site_id` sees it; none when there is no such directory or
// it belongs to another site. Throws DbError, also when a column does not decode.
std::optional<DirectoryListing> get_directory_row(db::Pool& pool, std::int64_t site_id,
                                                  std::int64_t directory_id);

// Every directory the site sees (catalog rows and its own), scored domains first with the highest
// score first, then by name without regard to ASCII case. Throws DbError.
std::vector<DirectoryListing> list_directories(db::Pool& pool, std::int64_t site_id);

}  // namespace kestrune::backlinks
