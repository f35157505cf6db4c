#include "status/status.hpp"

#include "db/kv.hpp"

namespace kestrune::status {

AppStatus app_status(const core::AppState& state) {
  const core::Settings& settings = *state.settings;
  AppStatus status;
  for (const auto& engine : settings.engines)
    status.engines.push_back(EngineStatus{engine.name, engine.model, engine.web_search});
  status.google_configured = settings.google_configured();
  status.google_connected =
      status.google_configured && db::kv_get(*state.db, "google:refresh_token").has_value();
  status.schedule = settings.schedule;
  status.openpagerank = settings.openpagerank_key.has_value();
  status.ahrefs = settings.ahrefs_key.has_value();
  status.moz = settings.moz.has_value();
  status.dataforseo = dataforseo::dataforseo_settings_view(state);
  return status;
}

}  // namespace kestrune::status
