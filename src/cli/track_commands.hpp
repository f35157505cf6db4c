// The `track` command: one mention run of a site in the foreground, then its mentions report.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `track DOMAIN`: runs every active prompt of the site past every configured engine, waits for all
// answers to be stored and prints the mentions report as pretty JSON (without `running`). Fails
// with CliError for an unknown site, AppError Invalid with no engine configured or no active
// prompt (nothing written), and the database error.
void run_track(const core::AppState& state, const Track& args);

}  // namespace kestrune::cli
