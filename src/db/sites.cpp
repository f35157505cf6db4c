#include "db/sites.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"

namespace kestrune::db {

namespace {
constexpr const char* k_select_by_domain =
    "SELECT id, domain, gsc_property, brand_terms, competitors, created_at FROM sites WHERE domain = ?";
constexpr const char* k_select_all =
    "SELECT id, domain, gsc_property, brand_terms, competitors, created_at FROM sites ORDER BY domain";
}  // namespace

std::vector<std::string> terms_from_json(std::string_view text, std::string_view column) {
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::vector<std::string> out;
  bool ok = value.is_array();
  if (ok) {
    for (const auto& item : value) {
      if (!item.is_string()) {
        ok = false;
        break;
      }
      out.push_back(item.get<std::string>());
    }
  }
  if (!ok)
    throw DbError(SQLITE_MISMATCH,
                  "column " + std::string(column) + " is not a JSON array of strings");
  return out;
}

std::string terms_to_json(const std::vector<std::string>& terms) {
  return nlohmann::json(terms).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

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
  if (!st.step()) return std::nullopt;
  return site_from_row(st);
}

std::optional<Site> get_site(Pool& pool, std::string_view domain) {
  return get_site_by_stored_domain(pool, core::normalize_domain(domain));
}

std::vector<Site> list_sites(Pool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare(k_select_all);
  std::vector<Site> sites;
  while (st.step()) sites.push_back(site_from_row(st));
  return sites;
}

std::string site_to_json(const Site& site) {
  nlohmann::ordered_json j;
  j["id"] = site.id;
  j["domain"] = site.domain;
  j["gsc_property"] = site.gsc_property ? nlohmann::ordered_json(*site.gsc_property) : nullptr;
  j["brand_terms"] = site.brand_terms;
  j["competitors"] = site.competitors;
  j["created_at"] = site.created_at;
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kestrune::db
