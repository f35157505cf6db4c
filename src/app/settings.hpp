// The program's settings: core's record with the environment copy that dataforseo/ reads added.
#pragma once

#include "core/settings.hpp"

namespace kestrune::app {

// core::settings_from_env() with DataForSEO's environment copy (when its login and password are
// set). Never fails.
core::Settings settings_from_env();

}  // namespace kestrune::app
