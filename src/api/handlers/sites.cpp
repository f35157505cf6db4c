#include "api/handlers/sites.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "sites/sites.hpp"
#include "sites/sites_json.hpp"

namespace kestrune::api::handlers {

namespace {

struct NewSite {
  std::string domain;
};
const RecordSpec<NewSite> k_new_site =
    record<NewSite>("NewSite", {field("domain", &NewSite::domain)});

const RecordSpec<sites::SiteUpdate> k_site_update = record<sites::SiteUpdate>(
    "SiteUpdate", {field("gsc_property", &sites::SiteUpdate::gsc_property),
                   field("brand_terms", &sites::SiteUpdate::brand_terms),
                   field("competitors", &sites::SiteUpdate::competitors)});

}  // namespace

Response api_list_sites(const core::AppState& state, Request&) {
  return Response::json(200, sites::site_list_to_json(sites::list_sites_with_last_sync(*state.db)));
}

Response api_add_site(const core::AppState& state, Request& request) {
  const auto body = read_json(request, k_new_site);
  const auto site = sites::add_site(*state.db, body.domain, sites::DomainCheck::Strict);
  return Response::json(201, sites::site_to_json(site));
}

Response api_update_site(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto update = read_json(request, k_site_update);
  const db::Site site = require_site(state, domain);
  return Response::json(200, sites::site_to_json(sites::update_site(*state.db, site, update)));
}

Response api_delete_site(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  if (!sites::delete_site(*state.db, domain)) throw ApiError(404, "site not found");
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
