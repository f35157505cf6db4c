// Opening the application state: the one place that builds every shared handle.
#pragma once

#include <string>

#include "core/app_state.hpp"

namespace kestrune::app {

// The most detached runs (syncs, sitemap checks, mention runs, PageSpeed, suggestions) alive at
// once, each on a thread of its own. The guards allow one run per site and kind; PageSpeed runs
// have none, so this cap bounds them: a start beyond it is refused (core::TaskRefused).
inline constexpr std::size_t k_max_task_threads = 256;

// Opens (creating when missing) the database at `path` (":memory:" exactly: in memory), runs the
// schema, the column migrations and the listing status fix, builds the HTTP clients, refreshes
// the directory catalog and starts the task pool. Fails with the database error itself.
core::AppState open_state(core::Settings settings, const std::string& path);

}  // namespace kestrune::app
