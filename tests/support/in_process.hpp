// Runs the program's entry inside the test process, as though it had been started as a child with
// the given arguments, environment, working directory and standard input: much cheaper than
// starting the sanitized binary for every command.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "support/run_process.hpp"

namespace kestrune::testing {

// Runs app::run_program with `options.args` while the process environment is exactly
// `options.env`, the working directory is `options.cwd` (when not empty) and the standard streams
// are a file holding `options.stdin_text` (or /dev/null) and two capturing files; puts all of it
// back afterwards, the log settings included. A command still running after `options.timeout`
// ends the whole test process (see run_with_deadline). closed_fds and on_start need a real child
// (run_process). Not for commands that run until a signal (`serve`).
ProcessResult run_in_process(const ProcessOptions& options);

// Runs `body` and gives its result. When it has not returned within `timeout`, says so on the test
// process's standard error, naming `label`, and ends the process with status 124: a command that
// hangs fails its test at once instead of holding the suite until CTest's limit, and nothing else
// can stop a call running in this process.
int run_with_deadline(const std::function<int()>& body, std::chrono::seconds timeout,
                      const std::string& label);

}  // namespace kestrune::testing
