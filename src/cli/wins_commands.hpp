// The `wins` command: a site's quick wins from its Search Console rows.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `wins`: prints the site's quick-wins report (minimum 20 impressions, limit 50, --days) as
// pretty JSON and a newline. Throws CliError for an unknown site and the DbError of the report.
void run_wins(const core::AppState& state, const Wins& args);

}  // namespace kestrune::cli
