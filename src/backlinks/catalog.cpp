/*
 * Turns the catalog JSON embedded in the program into CatalogEntry values and copies them into the
 * `directories` table. parse_catalog checks the shape of each entry, and builtin_catalog parses
 * the embedded text once, aborting the process on failure. refresh_directory_catalog upserts each
 * entry under the key "catalog:" followed by its own key, skipping entries whose domain is covered
 * by a row of `blocked_domains`. The block list is read and the rows are written inside one
 * immediate transaction.
 */
#include "backlinks/catalog.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "backlinks/blocked.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/url.hpp"

// Defined outside this file with C linkage; catalog_document pairs the start with the size, so no
// terminating NUL is relied on.
extern "C" const char k_directories_json[];
extern "C" const unsigned long k_directories_json_size;

namespace kestrune::backlinks {

namespace {

// Writes the message and flushes stderr so it is not lost before the abort.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

// A required string member of entry `index`; the index in the message locates the bad entry in the
// array.
std::string text_member(const nlohmann::json& obj, const char* name, std::size_t index) {
  auto it = obj.find(name);
  if (it == obj.end())
    throw std::runtime_error(fmt::format("entry {}: missing field `{}`", index, name));
  if (!it->is_string())
    throw std::runtime_error(fmt::format("entry {}: field `{}` is not a string", index, name));
  return it->get<std::string>();
}

}  // namespace

std::string_view catalog_document() { return {k_directories_json, k_directories_json_size}; }

std::vector<CatalogEntry> parse_catalog(std::string_view document) {
  // parse_json_unique refuses duplicate keys, so an entry naming a field twice fails instead of
  // silently keeping one of the values.
  const nlohmann::json doc = core::parse_json_unique(document);
  if (!doc.is_array()) throw std::runtime_error("the catalog is not a JSON array");
  std::vector<CatalogEntry> entries;
  entries.reserve(doc.size());
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& obj = doc[i];
    if (!obj.is_object()) throw std::runtime_error(fmt::format("entry {} is not an object", i));
    CatalogEntry e;
    e.key = text_member(obj, "key", i);
    e.name = text_member(obj, "name", i);
    e.url = text_member(obj, "url", i);
    e.category = text_member(obj, "category", i);
    e.cost = text_member(obj, "cost", i);
    e.link = text_member(obj, "link", i);
    // A missing notes member and a null one both stay none; any other value that is not a string
    // is an error.
    if (auto it = obj.find("notes"); it != obj.end() && !it->is_null()) {
      if (!it->is_string())
        throw std::runtime_error(fmt::format("entry {}: field `notes` is not a string", i));
      e.notes = it->get<std::string>();
    }
    entries.push_back(std::move(e));
  }
  return entries;
}

const std::vector<CatalogEntry>& builtin_catalog() {
  // A function-local static, so the parse runs on the first call only, once even with concurrent
  // callers, and the result is then shared by reference.
  static const std::vector<CatalogEntry> entries = [] {
    try {
      return parse_catalog(catalog_document());
    } catch (const std::exception& e) {
      // die never returns, so the lambda needs no return after it.
      die(std::string("directories.json: ") + e.what());
    }
  }();
  return entries;
}

void refresh_directory_catalog(db::Pool& pool) {
  refresh_directory_catalog(pool, builtin_catalog());
}

void refresh_directory_catalog(db::Pool& pool, const std::vector<CatalogEntry>& entries) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  std::vector<std::string> blocked;
  {
    auto st = conn->prepare("SELECT domain FROM blocked_domains");
    while (st.step()) blocked.push_back(st.get_text(0));
  }
  for (const auto& entry : entries) {
    const auto url = core::Url::parse(entry.url);
    // A catalog URL without a host is a fault of the catalog data itself, so it aborts rather than
    // throws, also for an explicit entry list.
    if (!url || !url->has_host() || url->hostname().empty()) die("catalog url");
    // Trailing dots are not stripped from the stored domain here, but is_covered_by_block ignores
    // them when comparing.
    const std::string domain = core::normalize_domain(url->hostname());
    bool skip = false;
    for (const auto& b : blocked) {
      if (is_covered_by_block(domain, b)) {
        skip = true;
        break;
      }
    }
    if (skip) continue;
    // The upsert changes only the content columns, so an existing row keeps its id, site_id,
    // source and created_at; an entry dropped from the catalog is not deleted.
    conn->execute(
        "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, notes, "
        "source, created_at)\n"
        "VALUES (?, NULL, ?, ?, ?, ?, ?, ?, ?, 'catalog', ?)\n"
        "ON CONFLICT(key) DO UPDATE SET name = excluded.name, url = excluded.url, domain = "
        "excluded.domain,\n"
        "category = excluded.category, cost = excluded.cost, link = excluded.link, notes = "
        "excluded.notes",
        "catalog:" + entry.key, entry.name, entry.url, domain, entry.category, entry.cost,
        entry.link, entry.notes, core::now_unix());
  }
  tx.commit();
}

}  // namespace kestrune::backlinks
