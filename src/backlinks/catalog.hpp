// The built-in directory catalog ("directories.json", carried in the program) and its copy in the
// `directories` table.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::backlinks {

// The categories of the catalog, in the order they are offered.
inline constexpr std::array<std::string_view, 13> k_directory_categories = {
    "launch",  "saas_directory", "review",   "privacy", "ai_tools", "startup",    "dev",
    "content", "awesome_list",   "business", "social",  "agency",   "eu_business"};

struct CatalogEntry {
  std::string key;
  std::string name;
  std::string url;
  std::string category;
  std::string cost;
  std::string link;
  std::optional<std::string> notes;
};

// The catalog text carried in the program.
std::string_view catalog_document();
// Parses a catalog document; throws std::runtime_error with the parser's description when it is
// not an array of entries (unknown members ignored; a duplicate, missing or mistyped one refused).
std::vector<CatalogEntry> parse_catalog(std::string_view document);
// The built-in catalog, parsed. Stops the process with "directories.json: ..." when it does not
// parse (a build fault).
const std::vector<CatalogEntry>& builtin_catalog();

// Upserts every catalog entry whose domain is not blocked (nor under a blocked domain) into
// `directories` as a catalog row, in one transaction. Existing rows keep their id and created_at;
// nothing is deleted. Fails with the database error; the transaction then leaves nothing behind.
void refresh_directory_catalog(db::Pool& pool);
// The same with an explicit entry list (used by tests).
void refresh_directory_catalog(db::Pool& pool, const std::vector<CatalogEntry>& entries);

}  // namespace kestrune::backlinks
