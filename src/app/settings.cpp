/*
 * Reads core's settings from the environment, then adds DataForSEO's configuration, also read from
 * the environment.
 */
#include "app/settings.hpp"

#include "dataforseo/config.hpp"

namespace kestrune::app {

core::Settings settings_from_env() {
  core::Settings settings = core::settings_from_env();
  settings.dataforseo = dataforseo::dataforseo_config_from_env();
  return settings;
}

}  // namespace kestrune::app
