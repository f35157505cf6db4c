/*
 * Keeps the registry of sites behind the admin token: listing each site with its last Search
 * Console sync, registering a domain, editing its property and term lists, and deleting it. Each
 * handler first calls require_admin_token. Writes use a connection acquired in an inner scope,
 * which ends before the site is read back with db::get_site. A missing read-back is raised as a
 * DbError. Deletion runs in one immediate transaction, so the site rows and their kv entries are
 * removed together.
 */
#include "api/handlers/sites.hpp"

#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "core/text.hpp"
#include "db/sites.hpp"
#include "gsc/last_sync.hpp"

namespace kestrune::api::handlers {

namespace {

struct NewSite {
  std::string domain;
};
const RecordSpec k_new_site = record<NewSite>("NewSite", {field("domain", &NewSite::domain)});

// Each member is optional; the update keeps the stored value for any that is left unset.
struct SiteUpdate {
  std::optional<std::string> gsc_property;
  std::optional<std::vector<std::string>> brand_terms;
  std::optional<std::vector<std::string>> competitors;
};
const RecordSpec k_site_update =
    record<SiteUpdate>("SiteUpdate", {field("gsc_property", &SiteUpdate::gsc_property),
                                      field("brand_terms", &SiteUpdate::brand_terms),
                                      field("competitors", &SiteUpdate::competitors)});

// Compact output (indent -1), with invalid UTF-8 replaced instead of making the dump throw.
std::string dump(const nlohmann::json& j) {
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A site that vanished between its write and its read-back is answered like a failed query.
[[noreturn]] void missing_read_back() {
  throw core::DbError(SQLITE_NOTFOUND,
                      "no rows returned by a query that expected to return at least one row");
}

// JSON null for a site that has never synced; otherwise five keys, with `error` null when the sync
// recorded none.
nlohmann::json last_sync_json(const std::optional<gsc::LastSync>& sync) {
  if (!sync) return nullptr;
  return {{"end_date", sync->end_date},
          {"error", sync->error ? nlohmann::json(*sync->error) : nlohmann::json(nullptr)},
          {"ran_at", sync->ran_at},
          {"rows", sync->rows},
          {"start_date", sync->start_date}};
}

}  // namespace

// Accepts 1–253 ASCII letters, digits, '-' and '.', with at least one dot: "shop.example" passes,
// while "localhost" and "my_site.com" fail. Labels are not checked, so "a..b" passes too.
bool valid_site_domain(std::string_view domain) {
  if (domain.empty() || domain.size() > 253 || domain.find('.') == std::string_view::npos)
    return false;
  for (char c : domain) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

Response api_list_sites(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  // Starts as an empty array, so an installation without sites answers [].
  nlohmann::json out = nlohmann::json::array();
  for (const auto& site : db::list_sites(*state.db)) {
    nlohmann::json entry = {{"id", site.id},
                            {"domain", site.domain},
                            {"gsc_property", site.gsc_property ? nlohmann::json(*site.gsc_property)
                                                               : nlohmann::json(nullptr)},
                            {"brand_terms", site.brand_terms},
                            {"competitors", site.competitors},
                            {"created_at", site.created_at}};
    // One last_gsc_sync query per site.
    entry["last_sync"] = last_sync_json(gsc::last_gsc_sync(*state.db, site.id));
    out.push_back(std::move(entry));
  }
  return Response::json(200, dump(out));
}

Response api_add_site(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  auto body = read_json<NewSite>(request, k_new_site);
  // Normalised first, so validation, the default brand and the insert all use the stored form.
  std::string domain = core::normalize_domain(body.domain);
  if (!valid_site_domain(domain)) throw ApiError(422, "invalid domain");
  // The default brand term is the first label, so "shop.example.com" gives "shop". find('.')
  // cannot be npos here because validation requires a dot.
  std::string brand = domain.substr(0, domain.find('.'));
  {
    auto conn = state.db->acquire();
    // With ON CONFLICT DO NOTHING, registering an existing domain changes nothing. The stored row,
    // with its original brand terms and created_at, is read back and answered with 201.
    conn->execute(
        "INSERT INTO sites (domain, brand_terms, created_at) VALUES (?, ?, ?) ON "
        "CONFLICT(domain) DO NOTHING",
        domain, db::terms_to_json({brand}), core::now_unix());
  }
  auto site = db::get_site(*state.db, domain);
  if (!site) missing_read_back();
  return Response::json(201, db::site_to_json(*site));
}

Response api_update_site(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  std::string domain = read_path_text(request, "domain");
  auto body = read_json<SiteUpdate>(request, k_site_update);
  db::Site site = require_site(state, domain);
  // Starts from the stored values. A whitespace-only gsc_property such as "  " trims to empty and
  // clears the property to NULL.
  std::optional<std::string> property = site.gsc_property;
  if (body.gsc_property) {
    auto trimmed = core::trim_ws(*body.gsc_property);
    property = trimmed.empty() ? std::nullopt : std::optional<std::string>(trimmed);
  }
  // clean_terms is applied only to lists that were sent; stored lists are written back as they
  // are.
  auto brand_terms = body.brand_terms ? core::clean_terms(*body.brand_terms) : site.brand_terms;
  auto competitors = body.competitors ? core::clean_terms(*body.competitors) : site.competitors;
  {
    auto conn = state.db->acquire();
    // Every column is written; unchanged ones are written with their current values.
    conn->execute(
        "UPDATE sites SET gsc_property = ?, brand_terms = ?, competitors = ? WHERE id = ?",
        property, db::terms_to_json(brand_terms), db::terms_to_json(competitors), site.id);
  }
  // Read back by the stored domain rather than the path text.
  auto stored = db::get_site(*state.db, site.domain);
  if (!stored) missing_read_back();
  return Response::json(200, db::site_to_json(*stored));
}

Response api_delete_site(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  // Unlike the other handlers, there is no require_site here: the 404 comes from the delete
  // finding no row.
  std::string domain = core::normalize_domain(read_path_text(request, "domain"));
  auto conn = state.db->acquire();
  // Immediate mode takes the write lock before the delete. The 404 is thrown before commit, and
  // the kv cleanup commits together with the row delete.
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  std::vector<std::int64_t> ids;
  {
    auto st = conn->prepare("DELETE FROM sites WHERE domain = ? RETURNING id");
    st.bind_all(domain);
    while (st.step()) ids.push_back(st.get_int64(0));
  }
  if (ids.empty()) throw ApiError(404, "site not found");
  // SQLite hands the id of a deleted last row to the next new site: drop what was keyed by it.
  for (auto id : ids) {
    auto suffix = std::to_string(id);
    // For id 7 these keys are "sitemap:7", "profile:7" and "backlinks:suggest:7".
    conn->execute("DELETE FROM kv WHERE key IN (?, ?, ?)", "sitemap:" + suffix, "profile:" + suffix,
                  "backlinks:suggest:" + suffix);
  }
  tx.commit();
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
