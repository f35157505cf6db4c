// The admin API's route table over the application state.
#pragma once

#include "api/router.hpp"
#include "core/app_state.hpp"

namespace kestrune::app {

// Registers every built route in table order (status, then the site routes); each handler gets
// its own copy of `state`. Feature routes join here as their modules are built.
api::Router build_router(const core::AppState& state);

}  // namespace kestrune::app
