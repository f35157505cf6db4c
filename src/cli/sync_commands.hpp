// The `sync` command: a foreground Search Console sync of one site.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `sync`: syncs the site's Search Console rows over --days (bounded by the sync itself) and
// prints "{n} rows", n the rows fetched. Throws CliError for an unknown site and the sync's
// AppError.
void run_sync(const core::AppState& state, const Sync& args);

}  // namespace kestrune::cli
