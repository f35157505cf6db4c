#include "api/handlers/search_console.hpp"

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "google/search_console.hpp"

namespace kestrune::api::handlers {

Response api_google_properties(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  return Response::json(200, google::list_properties_json(state));
}

Response api_submit_sitemap(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  auto submitted = google::submit_sitemap(state, site);
  nlohmann::json answer = {{"submitted", submitted}};
  return Response::json(200, answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kestrune::api::handlers
