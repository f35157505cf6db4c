// The program's settings: core's record with each feature's own settings added.
#pragma once

#include "core/settings.hpp"

namespace kestrune::app {

// core::settings_from_env() with the feature records: DataForSEO (when its login and password
// are set). Never fails.
core::Settings settings_from_env();

}  // namespace kestrune::app
