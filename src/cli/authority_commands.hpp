// The `authority` command: watch domains, snapshot every tracked domain, print the summaries.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `authority [DOMAINS]...`: watches each item (a domain or URL) in the order given, snapshots
// every site and watched domain, and prints the summary of each as pretty JSON and a newline.
// An item that is no domain fails with AppError Invalid "not a domain: {item}", the items before
// it staying watched; a database failure fails the command.
void run_authority(const core::AppState& state, const Authority& args);

}  // namespace kestrune::cli
