#include "api/handlers/status.hpp"

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "dataforseo/settings_view.hpp"
#include "db/kv.hpp"

namespace kestrune::api::handlers {

Response api_status(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  const core::Settings& settings = *state.settings;
  nlohmann::json body = nlohmann::json::object();
  nlohmann::json engines = nlohmann::json::array();
  for (const auto& engine : settings.engines)
    engines.push_back(
        {{"model", engine.model}, {"name", engine.name}, {"web_search", engine.web_search}});
  body["engines"] = std::move(engines);
  bool configured = settings.google_configured();
  body["google_configured"] = configured;
  body["google_connected"] =
      configured && db::kv_get(*state.db, "google:refresh_token").has_value();
  body["schedule"] = settings.schedule;
  body["openpagerank"] = settings.openpagerank_key.has_value();
  body["ahrefs"] = settings.ahrefs_key.has_value();
  body["moz"] = settings.moz.has_value();
  if (auto view = dataforseo::dataforseo_settings_view(state)) {
    body["dataforseo"] = {{"language_code", view->language_code},
                          {"location_code", view->location_code},
                          {"login", view->login},
                          {"max_keywords", view->max_keywords},
                          {"source", view->source}};
  } else {
    body["dataforseo"] = nullptr;
  }
  return Response::json(200, body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace kestrune::api::handlers
