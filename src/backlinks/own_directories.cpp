/*
 * Stores directories a site owns. Every entry passes through insert_directory, which validates and
 * cleans it, then inserts it with ON CONFLICT DO NOTHING on a key built from the site and the
 * serialized URL. The callers then find the row's id by that key and read the row back as the site
 * sees it through get_directory_row. add_directory and insert_site_directory open no transaction
 * of their own. add_custom_directory counts the site's rows and inserts inside one immediate
 * transaction.
 */
#include "backlinks/own_directories.hpp"

#include <algorithm>

#include "backlinks/blocked.hpp"
#include "backlinks/catalog.hpp"
#include "backlinks/listing_updates.hpp"
#include "core/error.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::backlinks {

namespace {

constexpr std::size_t k_max_name_chars = 120;
constexpr std::size_t k_max_notes_chars = 500;

// A category that is not one of k_directory_categories after trimming falls back to "other"
// instead of failing, whereas an unknown cost or link throws.
std::string category_or_other(const std::optional<std::string>& category) {
  if (!category) return "other";
  const std::string_view trimmed = core::trim_ws(*category);
  const bool known = std::find(k_directory_categories.begin(), k_directory_categories.end(),
                               trimmed) != k_directory_categories.end();
  return known ? std::string(trimmed) : "other";
}

// Scans every blocked domain and asks is_covered_by_block of each, so a host lying under a blocked
// domain is refused as well. An empty table blocks nothing.
bool is_blocked(db::Connection& conn, std::string_view domain) {
  auto st = conn.prepare("SELECT domain FROM blocked_domains");
  while (st.step())
    if (is_covered_by_block(domain, st.get_text_view(0))) return true;
  return false;
}

// Checks `entry` in add_directory's order (the blocked domains through `conn`) and inserts it
// unless the site already holds its URL; gives the row's key.
std::string insert_directory(db::Connection& conn, const NewDirectory& entry,
                             std::string_view source, std::int64_t site_id) {
  // The URL is parsed first, so a bad URL is the error reported even when the name is missing too.
  const core::Url url = core::parse_http_url(entry.url);
  const auto name = clip_optional_text(entry.name, k_max_name_chars);
  if (!name) throw core::AppError::invalid("name is required");
  const std::string category = category_or_other(entry.category);
  const std::string domain = core::normalize_domain(url.hostname());
  if (is_blocked(conn, domain)) throw core::AppError::invalid(domain + " is blacklisted");
  std::string key = "site:" + std::to_string(site_id) + ":" + url.href();
  const std::string cost = validate_choice(entry.cost, k_directory_costs, "unknown");
  const std::string link = validate_choice(entry.link, k_directory_link_types, "unknown");
  const auto notes = clip_optional_text(entry.notes, k_max_notes_chars);
  // On a duplicate key nothing is written, and the returned key still finds the stored row, so a
  // repeated add yields the existing directory unchanged.
  conn.execute(
      "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, notes, "
      "source, created_at)\n"
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(key) DO NOTHING",
      key, site_id, *name, url.href(), domain, category, cost, link, notes, source,
      core::now_unix());
  return key;
}

std::int64_t directory_id(db::Connection& conn, const std::string& key) {
  auto st = conn.prepare("SELECT id FROM directories WHERE key = ?");
  st.bind_all(key);
  if (!st.step()) throw db::row_not_found();
  return st.get_int64(0);
}

DirectoryListing stored_row(db::Pool& pool, std::int64_t site_id, std::int64_t id) {
  auto row = get_directory_row(pool, site_id, id);
  if (!row) throw db::row_not_found();
  return std::move(*row);
}

}  // namespace

DirectoryListing add_directory(db::Pool& pool, const NewDirectory& entry, std::string_view source,
                               std::int64_t site_id) {
  std::int64_t id = 0;
  {
    auto conn = pool.acquire();
    // The connection is released at the end of this block before stored_row acquires its own, so
    // the read-back never holds two pooled connections at once.
    id = directory_id(*conn, insert_directory(*conn, entry, source, site_id));
  }
  return stored_row(pool, site_id, id);
}

void insert_site_directory(db::Connection& conn, const NewDirectory& entry, std::string_view source,
                           std::int64_t site_id) {
  insert_directory(conn, entry, source, site_id);
}

AddedDirectory add_custom_directory(db::Pool& pool, const NewDirectory& entry,
                                    std::int64_t site_id) {
  std::int64_t id = 0;
  {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    auto count = conn->prepare("SELECT COUNT(*) FROM directories WHERE site_id = ?");
    count.bind_all(site_id);
    // The count includes rows of every source, "ai" ones too. Returning here skips the commit and
    // inserts nothing.
    if (count.step() && count.get_int64(0) >= k_max_site_directories)
      return {AddStatus::LimitReached, {}};
    count.reset();
    const std::string key = insert_directory(*conn, entry, "custom", site_id);
    // The commit comes before the id lookup, which runs after the transaction on the same
    // connection.
    tx.commit();
    id = directory_id(*conn, key);
  }
  return {AddStatus::Added, stored_row(pool, site_id, id)};
}

}  // namespace kestrune::backlinks
