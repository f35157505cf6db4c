/*
 * Reads site rows and converts their JSON term columns to and from string lists. Both selects list
 * the same columns and site_from_row finds them by name, so every read shares one mapping.
 * get_site normalises the domain before the lookup, while get_site_by_stored_domain matches it as
 * given.
 */
#include "db/sites.hpp"

#include <sqlite3.h>

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/text.hpp"

namespace kestrune::db {

namespace {
constexpr const char* k_select_by_domain =
    "SELECT id, domain, gsc_property, brand_terms, competitors, created_at FROM sites WHERE domain "
    "= ?";
constexpr const char* k_select_all =
    "SELECT id, domain, gsc_property, brand_terms, competitors, created_at FROM sites ORDER BY "
    "domain";
}  // namespace

// A column that is not a JSON array of strings fails the whole row read with SQLITE_MISMATCH
// naming the column, instead of giving an empty list.
std::vector<std::string> terms_from_json(std::string_view text, std::string_view column) {
  auto terms = core::string_list_from_json(text);
  if (!terms)
    throw DbError(SQLITE_MISMATCH,
                  "column " + std::string(column) + " is not a JSON array of strings");
  return std::move(*terms);
}

std::string terms_to_json(const std::vector<std::string>& terms) {
  return core::string_list_to_json(terms);
}

// Columns are found by name, so the select's column order does not matter; brand_terms and
// competitors must be non-null text.
Site site_from_row(const Statement& row) {
  Site s;
  s.id = row.get_int64(row.column_index("id"));
  s.domain = row.get_text(row.column_index("domain"));
  s.gsc_property = row.get_opt_text(row.column_index("gsc_property"));
  s.brand_terms = terms_from_json(row.get_text(row.column_index("brand_terms")), "brand_terms");
  s.competitors = terms_from_json(row.get_text(row.column_index("competitors")), "competitors");
  s.created_at = row.get_int64(row.column_index("created_at"));
  return s;
}

std::optional<Site> get_site_by_stored_domain(Pool& pool, std::string_view domain) {
  auto conn = pool.acquire();
  auto st = conn->prepare(k_select_by_domain);
  st.bind_all(domain);
  // No matching row gives none rather than an error.
  if (!st.step()) return std::nullopt;
  return site_from_row(st);
}

std::optional<Site> get_site(Pool& pool, std::string_view domain) {
  return get_site_by_stored_domain(pool, core::normalize_domain(domain));
}

// True only when a row with this id still has the same domain and created_at, so a row that
// differs in either is treated as a different site.
bool site_unchanged(Connection& conn, const Site& site) {
  auto st = conn.prepare("SELECT 1 FROM sites WHERE id = ? AND domain = ? AND created_at = ?");
  st.bind_all(site.id, site.domain, site.created_at);
  return st.step();
}

// Only logs a warning with the site's domain and the run; nothing is changed.
void log_site_gone(const Site& site, std::string_view run) {
  core::log::warn("kestrune::db", "site gone, run results dropped",
                  {{"site", site.domain}, {"run", std::string(run)}});
}

// Sites come back ordered by domain; one malformed term column throws and no list is returned.
std::vector<Site> list_sites(Pool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare(k_select_all);
  std::vector<Site> sites;
  while (st.step()) sites.push_back(site_from_row(st));
  return sites;
}

}  // namespace kestrune::db
