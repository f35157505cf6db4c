// The program from start to exit status: start-up, parsing, dispatch and the "Error: " line.
#pragma once

#include <functional>
#include <string>

#include "cli/grammar.hpp"
#include "cli/serve_options.hpp"
#include "core/app_state.hpp"
#include "core/settings.hpp"

namespace kestrune::cli {

// What the command line needs from the composition root (app/): opening the state, and the
// `serve` and `mcp` commands, which compose the other edges.
struct Program {
  std::function<core::Settings()> settings_from_env;
  std::function<core::AppState(core::Settings, const std::string& db_path)> open_state;
  std::function<void(core::Settings, const std::string& db_path, const ServeOptions&)> serve;
  std::function<void(const Mcp&)> mcp;  // runs until standard input ends
};

// Runs the parsed command: `mcp` through Program::mcp, without settings or database; `serve`
// through Program::serve; every other command after building the settings from the environment and
// opening the database at cli.db. Throws the command's error (any type
// CliError::from_current_exception knows).
void run_command(const Program& program, const Cli& cli);

// The whole process: prepares the process, loads the .env files, installs logging, parses the
// arguments and runs the command. Returns the exit status: 0 on success and for help or version,
// 2 for a command-line error, 1 after writing "Error: " and the error's debug form (one line) to
// standard error for a failed command.
int run_process(const Program& program, int argc, char** argv);

}  // namespace kestrune::cli
