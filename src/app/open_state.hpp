// Opening the application state: the one place that builds every shared handle.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "core/app_state.hpp"

namespace kestrune::app {

// How many detached runs of each kind run at once, each on a thread of its own. The guards allow
// one run per site and kind, so this many sites' syncs, sitemap checks, mention runs or
// suggestions go at once; a start beyond the share is refused (core::TaskRefused).
inline constexpr std::size_t k_runs_per_kind = 16;
// PageSpeed runs have no guard: this many measure at once (one page at a time each), and up to
// k_pagespeed_waiting more wait their turn in order; a start beyond both is refused.
inline constexpr std::size_t k_pagespeed_runs = 8;
inline constexpr std::size_t k_pagespeed_waiting = 64;

// The task pool of the state: a share per kind of run as above (keyed by the name each run's
// feature gives its task), and k_runs_per_kind for any other task.
std::shared_ptr<core::TaskPool> make_task_pool();

// Opens (creating when missing) the database at `path` (":memory:" exactly: in memory), runs the
// schema, the column migrations and the listing status fix, builds the HTTP clients, refreshes
// the directory catalog and starts the task pool. Fails with the database error itself.
core::AppState open_state(core::Settings settings, const std::string& path);

}  // namespace kestrune::app
