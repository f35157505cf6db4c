/*
 * Builds the admin view of the DataForSEO settings and adds the account balance on request.
 * dataforseo_status starts from dataforseo_settings_view, so without settings no balance request
 * runs; with settings, every later failure is caught into balance_error.
 */
#include "dataforseo/settings_view.hpp"

#include <cmath>

#include "core/error.hpp"
#include "dataforseo/client.hpp"
#include "dataforseo/config.hpp"

namespace kestrune::dataforseo {

std::optional<SettingsView> dataforseo_settings_view(const core::AppState& state) {
  const auto loaded = load_dataforseo_config(state);
  if (!loaded) return std::nullopt;
  const auto& c = loaded->config;
  // The view copies login and market fields but no password; source_name gives the text of where
  // the settings were loaded from.
  return SettingsView{c.login, c.location_code, c.language_code, c.max_keywords,
                      std::string(source_name(loaded->source))};
}

std::optional<DataForSeoStatus> dataforseo_status(const core::AppState& state) {
  auto view = dataforseo_settings_view(state);
  if (!view) return std::nullopt;
  DataForSeoStatus status{std::move(*view), std::nullopt, std::nullopt};
  try {
    // The config is loaded again inside the try, so a failure here is reported in balance_error
    // instead of being thrown.
    const DataForSeoConfig config = require_dataforseo_config(state);
    const auto answer = dataforseo_request(state, config, "/appendix/user_data", nullptr);
    const auto& result = dataforseo_result(answer);
    if (result.is_object()) {
      const auto money = result.find("money");
      if (money != result.end() && money->is_object()) {
        const auto balance = money->find("balance");
        // The balance must be a finite number; anything else leaves both balance and balance_error
        // none.
        if (balance != money->end() && balance->is_number() &&
            std::isfinite(balance->get<double>()))
          status.balance = balance->get<double>();
      }
    }
  } catch (const core::AppError& e) {
    status.balance_error = e.text();
  } catch (const core::DbError& e) {
    // A DbError is turned into an AppError so both failure kinds give their text the same way.
    status.balance_error = core::AppError(e).text();
  }
  return status;
}

}  // namespace kestrune::dataforseo
