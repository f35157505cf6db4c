// The `add-prompt` command: stores a buyer prompt for a site's mention runs.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `add-prompt`: stores PROMPT (trimmed; 5 to 500 characters, else AppError Invalid "prompt must
// be 5–500 characters") for the site, or reactivates it, and prints "prompt {id} added". No cap on
// the number of prompts. The site is looked up first (CliError for an unknown one).
void run_add_prompt(const core::AppState& state, const AddPrompt& args);

}  // namespace kestrune::cli
