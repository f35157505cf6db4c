// Opening the application state: the one place that builds every shared handle.
#pragma once

#include <string>

#include "core/app_state.hpp"

namespace kestrune::app {

// Threads of the task pool that runs detached background work (syncs, PageSpeed runs, ...).
inline constexpr std::size_t k_task_threads = 8;

// Opens (creating when missing) the database at `path` (":memory:" exactly: in memory), runs the
// schema, the column migrations and the listing status fix, builds the HTTP clients, refreshes
// the directory catalog and starts the task pool. Fails with the database error itself.
core::AppState open_state(core::Settings settings, const std::string& path);

}  // namespace kestrune::app
