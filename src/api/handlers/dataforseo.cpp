/*
 * Handles the DataForSEO routes: reading, updating and deleting the settings, and a live results
 * lookup for one keyword. The update parses a ConfigUpdate, saves it, then answers by calling
 * api_get_dataforseo. As a result, a successful PUT returns the same status JSON that a later GET
 * would return.
 */
#include "api/handlers/dataforseo.hpp"

#include "api/readers.hpp"
#include "dataforseo/config.hpp"
#include "dataforseo/dataforseo_json.hpp"
#include "dataforseo/serp.hpp"
#include "dataforseo/settings_view.hpp"

namespace kestrune::api::handlers {

namespace {

using dataforseo::ConfigUpdate;
// Maps each JSON key to the ConfigUpdate member of the same name.
const RecordSpec<ConfigUpdate> k_update = record<ConfigUpdate>(
    "Update", {field("login", &ConfigUpdate::login), field("password", &ConfigUpdate::password),
               field("location_code", &ConfigUpdate::location_code),
               field("language_code", &ConfigUpdate::language_code),
               field("max_keywords", &ConfigUpdate::max_keywords)});

struct SerpBody {
  std::string keyword;
};
// The SERP request body, holding the single keyword to look up.
const RecordSpec<SerpBody> k_serp_body =
    record<SerpBody>("SerpBody", {field("keyword", &SerpBody::keyword)});

}  // namespace

Response api_get_dataforseo(const core::AppState& state, Request&) {
  return Response::json(
      200, dataforseo::dataforseo_status_to_json(dataforseo::dataforseo_status(state)));
}

Response api_put_dataforseo(const core::AppState& state, Request& request) {
  const ConfigUpdate update = read_json(request, k_update);
  dataforseo::save_dataforseo_config(state, update);
  // Reuses the GET handler so the answer is read after the save and shows the settings as stored.
  return api_get_dataforseo(state, request);
}

Response api_delete_dataforseo(const core::AppState& state, Request&) {
  dataforseo::delete_dataforseo_config(*state.db);
  return Response::empty(204);
}

Response api_post_serp(const core::AppState& state, Request& request) {
  const SerpBody body = read_json(request, k_serp_body);
  // The keyword goes to live_serp exactly as it arrived in the body.
  return Response::json(200,
                        dataforseo::serp_rows_to_json(dataforseo::live_serp(state, body.keyword)));
}

}  // namespace kestrune::api::handlers
