/*
 * Registers, edits, removes and lists sites. add_site and update_site write through a pooled
 * connection, release it, then read the row back by stored domain, so the caller gets what the
 * database holds, including a row that already existed. delete_site drops the row and the
 * key/value entries keyed by its id in one transaction.
 */
#include "sites/sites.hpp"

#include "core/error.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"

namespace kestrune::sites {

namespace {

// Throws row_not_found when no row has exactly this stored domain.
db::Site read_back(db::Pool& pool, const std::string& stored_domain) {
  auto site = db::get_site_by_stored_domain(pool, stored_domain);
  if (!site) throw db::row_not_found();
  return std::move(*site);
}

}  // namespace

bool valid_site_domain(std::string_view domain) {
  // The length is in bytes: "localhost" fails for lacking a dot, "a.b" passes, and any non-ASCII
  // byte fails the loop below.
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos)
    return false;
  for (char c : domain) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

db::Site add_site(db::Pool& pool, std::string_view domain, DomainCheck check) {
  const std::string normalised = core::normalize_domain(domain);
  if (check == DomainCheck::Strict && !valid_site_domain(normalised))
    throw core::AppError::invalid("invalid domain");
  // The brand is the text before the first dot: "shop.example.com" gives "shop"; a dotless domain,
  // possible under AsGiven, becomes its own brand.
  const std::string brand = normalised.substr(0, normalised.find('.'));
  {
    auto conn = pool.acquire();
    // On a domain clash the existing row, brand terms included, stays as it is, and read_back
    // returns that row.
    conn->execute(
        "INSERT INTO sites (domain, brand_terms, created_at) VALUES (?, ?, ?) "
        "ON CONFLICT(domain) DO NOTHING",
        normalised, db::terms_to_json({brand}), core::now_unix());
  }
  return read_back(pool, normalised);
}

db::Site update_site(db::Pool& pool, const db::Site& site, const SiteUpdate& update) {
  std::optional<std::string> property = site.gsc_property;
  if (update.gsc_property) {
    const std::string_view trimmed = core::trim_ws(*update.gsc_property);
    // A blank or whitespace-only property clears the column to NULL; an absent one keeps the old
    // value.
    property = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  const auto brand_terms =
      update.brand_terms ? core::clean_terms(*update.brand_terms) : site.brand_terms;
  const auto competitors =
      update.competitors ? core::clean_terms(*update.competitors) : site.competitors;
  {
    auto conn = pool.acquire();
    conn->execute(
        "UPDATE sites SET gsc_property = ?, brand_terms = ?, competitors = ? WHERE id = ?",
        property, db::terms_to_json(brand_terms), db::terms_to_json(competitors), site.id);
  }
  return read_back(pool, site.domain);
}

bool delete_site(db::Pool& pool, std::string_view domain) {
  const std::string normalised = core::normalize_domain(domain);
  auto conn = pool.acquire();
  // The site delete and the key/value deletes commit together, or neither does.
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  std::vector<std::int64_t> ids;
  {
    auto st = conn->prepare("DELETE FROM sites WHERE domain = ? RETURNING id");
    st.bind_all(normalised);
    while (st.step()) ids.push_back(st.get_int64(0));
  }
  // Returns without commit when no row matched.
  if (ids.empty()) return false;
  // SQLite hands the id of a deleted last row to the next new site: drop what was keyed by it.
  for (auto id : ids) {
    auto suffix = std::to_string(id);
    // These key texts must match what the features write, such as sitemap_key's "sitemap:{id}".
    conn->execute("DELETE FROM kv WHERE key IN (?, ?, ?)", "sitemap:" + suffix, "profile:" + suffix,
                  "backlinks:suggest:" + suffix);
  }
  tx.commit();
  return true;
}

// Makes one last_gsc_sync call per site.
std::vector<SiteListing> list_sites_with_last_sync(db::Pool& pool) {
  std::vector<SiteListing> out;
  for (auto& site : db::list_sites(pool)) {
    auto last = gsc::last_gsc_sync(pool, site.id);
    out.push_back(SiteListing{std::move(site), std::move(last)});
  }
  return out;
}

}  // namespace kestrune::sites
