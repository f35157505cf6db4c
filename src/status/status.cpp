/*
 * Builds AppStatus from the settings and stored state: engines are copied in table order, and
 * provider keys appear only as present-or-not booleans, never as values.
 */
#include "status/status.hpp"

#include "google/token.hpp"

namespace kestrune::status {

AppStatus app_status(const core::AppState& state) {
  const core::Settings& settings = *state.settings;
  AppStatus status;
  for (const auto& engine : settings.engines)
    status.engines.push_back(EngineStatus{engine.name, engine.model, engine.web_search});
  status.google_configured = settings.google_configured();
  // Unlike the fields read from settings, this asks google::google_connected, which reads the
  // state.
  status.google_connected = google::google_connected(state);
  status.schedule = settings.schedule;
  status.openpagerank = settings.openpagerank_key.has_value();
  status.ahrefs = settings.ahrefs_key.has_value();
  status.moz = settings.moz.has_value();
  status.dataforseo = dataforseo::dataforseo_settings_view(state);
  return status;
}

}  // namespace kestrune::status
