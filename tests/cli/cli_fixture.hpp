// A fixture that runs kestrune in a temporary directory with a controlled environment (no
// inherited SEO_ variables, no NO_COLOR): the program's entry inside the test process by default,
// the built binary as a child where the process itself is under test (exit status seen by a
// parent, closed streams, signals, start-up).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "support/in_process.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace kestrune::testing {

class CliTest : public ::testing::Test {
 protected:
  CliTest() : m_env(clean_environment()) {}

  // Runs kestrune with `args` in `cwd` (default: the temporary directory).
  ProcessResult run(const std::vector<std::string>& args, const std::filesystem::path& cwd = {}) {
    return launch(options_for(args, cwd));
  }
  // Runs kestrune with `args` in the temporary directory, `input` on its standard input.
  ProcessResult run_with_input(const std::vector<std::string>& args, std::string input) {
    auto options = options_for(args, {});
    options.stdin_text = std::move(input);
    return launch(options);
  }
  // Runs with a database file in the temporary directory.
  ProcessResult run_db(std::vector<std::string> args) {
    args.insert(args.begin(), {"--db", db_path()});
    return run(args);
  }

  // The built binary as a child process instead of the entry inside the test process, for every
  // run of this fixture from now on.
  void use_binary() { m_binary = true; }

  std::string db_path() const { return m_dir.file("test.sqlite"); }
  const std::filesystem::path& dir() const { return m_dir.path(); }
  Environment& env() { return m_env; }

  ProcessOptions options_for(const std::vector<std::string>& args,
                             const std::filesystem::path& cwd) const {
    ProcessOptions options;
    options.args = args;
    options.env = m_env;
    options.cwd = cwd.empty() ? m_dir.path() : cwd;
    return options;
  }

  // Writes `text` to `relative` under the temporary directory, creating parent directories.
  std::filesystem::path write_file(const std::string& relative, const std::string& text) {
    const auto path = m_dir.path() / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  ProcessResult launch(const ProcessOptions& options) const {
    return m_binary ? run_process(KESTRUNE_BINARY, options) : run_in_process(options);
  }

  TempDir m_dir;
  Environment m_env;
  bool m_binary = false;
};

// Prints a result for a failing expectation.
inline std::string describe(const ProcessResult& r) {
  return "status " + std::to_string(r.status) + "\n--- stdout:\n" + r.out + "--- stderr:\n" + r.err;
}

// A command-line fixture that also reads the test database.
class DbCliTest : public CliTest {
 protected:
  // Runs one statement on the test database (for fixtures and checks), returning the first
  // column of the first row as text, or "" when there is none.
  std::string sql(const std::string& statement) {
    auto pool = db::Pool::open(db_path());
    auto conn = pool->acquire();
    auto st = conn->prepare(statement);
    if (!st.step() || st.is_null(0)) return "";
    return st.get_text(0);
  }
  void expect_ok(const ProcessResult& r, const std::string& out) {
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, "");
  }
};

}  // namespace kestrune::testing
