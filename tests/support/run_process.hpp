// Runs a program as a child process with a chosen environment, working directory and standard
// input, and captures its standard output, standard error and exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::testing {

using Environment = std::map<std::string, std::string>;

struct ProcessOptions {
  std::vector<std::string> args;          // after the program name
  Environment env;                        // the child's whole environment
  std::filesystem::path cwd;              // empty: the parent's working directory
  std::optional<std::string> stdin_text;  // none: standard input is /dev/null
  std::vector<int> closed_fds;            // standard descriptors to leave closed in the child (0-2)
  std::chrono::seconds timeout{120};  // the child is killed after this (a hung test, not a check)
  // Called in the parent with the child's id once it has started, for a test that drives a
  // long-running child from another thread and ends it with a signal.
  std::function<void(pid_t)> on_start;
};

struct ProcessResult {
  int status = -1;  // exit status, or -1 when the child was killed by a signal
  int signal = 0;   // the signal that ended the child, 0 when it exited
  bool timed_out = false;
  std::string out;
  std::string err;
};

// Starts `program` (a path) with the options and waits for it. Throws std::system_error when the
// child cannot be started.
ProcessResult run_process(const std::string& program, const ProcessOptions& options);

// The parent's environment without SEO_ variables, NO_COLOR and the .env-sensitive variables the
// program reads, as a starting point for a controlled child environment.
Environment clean_environment();

}  // namespace kestrune::testing
