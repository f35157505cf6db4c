#include "app/settings.hpp"

#include "dataforseo/config.hpp"

namespace kestrune::app {

core::Settings settings_from_env() {
  core::Settings settings = core::settings_from_env();
  if (auto dataforseo = dataforseo::dataforseo_config_from_env())
    settings.features.set(std::move(*dataforseo));
  return settings;
}

}  // namespace kestrune::app
