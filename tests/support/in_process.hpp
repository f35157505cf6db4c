// Runs the program's entry inside the test process, as though it had been started as a child with
// the given arguments, environment, working directory and standard input: much cheaper than
// starting the sanitized binary for every command.
#pragma once

#include "support/run_process.hpp"

namespace kestrune::testing {

// Runs app::run_program with `options.args` while the process environment is exactly
// `options.env`, the working directory is `options.cwd` (when not empty) and the standard streams
// are a file holding `options.stdin_text` (or /dev/null) and two capturing files; puts all of it
// back afterwards, the log settings included. closed_fds, timeout and on_start need a real child
// (run_process). Not for commands that run until a signal (`serve`).
ProcessResult run_in_process(const ProcessOptions& options);

}  // namespace kestrune::testing
