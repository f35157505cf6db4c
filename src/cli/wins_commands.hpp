// The Search Console commands: `sync` (a foreground sync of one site) and `wins` (its quick wins).
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `sync`: syncs the site's Search Console rows over --days (bounded by the sync itself) and
// prints "{n} rows", n the rows fetched. Throws CliError for an unknown site and the sync's
// AppError.
void run_sync(const core::AppState& state, const Sync& args);

// `wins`: prints the site's quick-wins report (minimum 20 impressions, limit 50, --days) as
// pretty JSON and a newline. Throws CliError for an unknown site and the DbError of the report.
void run_wins(const core::AppState& state, const Wins& args);

}  // namespace kestrune::cli
