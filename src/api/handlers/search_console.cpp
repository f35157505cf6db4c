/*
 * Forwards the Search Console calls that wait on Google within the request, listing properties and
 * submitting a site's sitemap, and serialises them with the google_json helpers.
 */
#include "api/handlers/search_console.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "google/google_json.hpp"
#include "google/search_console.hpp"

namespace kestrune::api::handlers {

Response api_google_properties(const core::AppState& state, Request&) {
  return Response::json(200, google::list_properties_json(state));
}

Response api_submit_sitemap(const core::AppState& state, Request& request) {
  std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  auto submitted = google::submit_sitemap(state, site);
  return Response::json(200, google::submitted_sitemaps_to_json(submitted));
}

}  // namespace kestrune::api::handlers
