// The DataForSEO settings as the admin API shows them (never the password): the view embedded in
// the server status, and the status answer of the settings routes with the account balance.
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

// The view of the settings in use (load_dataforseo_config), or none. Throws AppError (Db).
std::optional<SettingsView> dataforseo_settings_view(const core::AppState& state);

struct DataForSeoStatus {
  SettingsView view;
  // Exactly one of the two: the balance answer (a balance that is not a finite number gives none
  // with no error), or the text of the failure of the balance request.
  std::optional<double> balance;
  std::optional<std::string> balance_error;
};

// The view with the account balance from GET {base}/appendix/user_data; none without settings.
// Only a failure to read the store throws (AppError Db); a failed balance request is reported in
// balance_error.
std::optional<DataForSeoStatus> dataforseo_status(const core::AppState& state);

}  // namespace kestrune::dataforseo
