// What the running program is set up with, as the status route shows it: engines, connections and
// which optional providers have keys. Never a key, token or password.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "dataforseo/settings_view.hpp"

namespace kestrune::status {

struct EngineStatus {
  std::string name;
  std::string model;
  bool web_search = true;
};

struct AppStatus {
  std::vector<EngineStatus> engines;  // table order
  bool google_configured = false;
  bool google_connected = false;  // configured and a refresh token is stored
  bool schedule = false;
  bool openpagerank = false;
  bool ahrefs = false;
  bool moz = false;
  std::optional<dataforseo::SettingsView> dataforseo;
};

// The status of `state`. Throws AppError (Db) or DbError when the store cannot be read.
AppStatus app_status(const core::AppState& state);

}  // namespace kestrune::status
