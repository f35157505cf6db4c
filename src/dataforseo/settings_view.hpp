// The DataForSEO settings in use, as the status endpoint shows them (never the password).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.hpp"

namespace kestrune::dataforseo {

struct SettingsView {
  std::string login;
  std::int64_t location_code = 0;
  std::string language_code;
  std::uint64_t max_keywords = 0;
  std::string source;  // "settings" for the copy saved under "dataforseo", "env" otherwise
};

// The copy saved under the key "dataforseo" when it reads as a complete record (login, password,
// location_code, language_code, max_keywords), else the environment copy, else none. Throws
// AppError (Db) when the store cannot be read.
std::optional<SettingsView> dataforseo_settings_view(const core::AppState& state);

}  // namespace kestrune::dataforseo
