// A fixture that runs the built kestrune binary in a temporary directory with a controlled
// environment (no inherited SEO_ variables, no NO_COLOR).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::testing {

class CliTest : public ::testing::Test {
 protected:
  CliTest() : m_env(clean_environment()) {}

  // Runs kestrune with `args` in `cwd` (default: the temporary directory).
  ProcessResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    ProcessOptions options;
    options.args = args;
    options.env = m_env;
    options.cwd = cwd.empty() ? m_dir.path() : cwd;
    return run_process(KESTRUNE_BINARY, options);
  }
  // Runs with a database file in the temporary directory.
  ProcessResult run_db(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", db_path()});
    return run(args);
  }

  std::string db_path() const { return m_dir.file("test.sqlite"); }
  const std::filesystem::path& dir() const { return m_dir.path(); }
  Environment& env() { return m_env; }

  // Writes `text` to `relative` under the temporary directory, creating parent directories.
  std::filesystem::path write_file(const std::string& relative, const std::string& text) {
    const auto path = m_dir.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  TempDir m_dir;
  Environment m_env;
};

// Prints a result for a failing expectation.
inline std::string describe(const ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

}  // namespace kestrune::testing
