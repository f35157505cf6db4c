// Log lines of the running program: filter variable, default, fallback, silence, NO_COLOR, SQLite.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "cli/cli_fixture.hpp"

namespace kestrune::testing {
namespace {

using ::testing::HasSubstr;

// Every command logs "running command" at debug level under the target "kestrune".
class LoggingTest : public CliTest {
 protected:
  // Each variable is set only when a value is given, so nullopt means unset while an empty string
  // is set but empty. Both are erased after the run, so the next case in a loop starts with
  // neither, and every run must end with status 0.
  ProcessResult sites_with(std::optional<std::string> filter, std::optional<std::string> no_color) {
    if (filter) env()["SEO_LOG"] = *filter;
    if (no_color) env()["NO_COLOR"] = *no_color;
    auto r = run_db({"sites"});
    env().erase("SEO_LOG");
    env().erase("NO_COLOR");
    EXPECT_EQ(r.status, 0) << describe(r);
    return r;
  }
};

// NO_COLOR=1 keeps escape codes out of the line. FullMatch over all of standard error means this
// debug line, with a UTC stamp of six fraction digits, is the only output.
TEST_F(LoggingTest, DebugLineFormat) {
  const auto r = sites_with("kestrune=debug", "1");
  // The database path is quoted so that its dots and any other regex characters match literally.
  const std::string pattern =
      R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z DEBUG kestrune: running command command=sites db=)" +
      RE2::QuoteMeta(db_path()) + "\n";
  EXPECT_TRUE(RE2::FullMatch(r.err, pattern)) << r.err;
}

TEST_F(LoggingTest, FilterDefaultFallbackAndSilence) {
  struct Case {
    const char* label;
    std::optional<std::string> filter;
    bool debug_shown;
  } cases[] = {
      {"unset: kestrune=info", std::nullopt, false},
      {"debug for the program", "kestrune=debug", true},
      {"bare level", "trace", true},
      {"one bad directive: kestrune=info", "kestrune=debug,oops=loud", false},
      {"other target only", "sqlite=trace", false},
      {"empty: silent", "", false},
  };
  // As the table shows, a filter holding one bad directive falls back to the default as a whole,
  // so debug stays hidden even though its first directive asks for it; an empty filter hides every
  // line.
  for (const auto& c : cases) {
    const auto r = sites_with(c.filter, "1");
    EXPECT_EQ(r.err.find("running command") != std::string::npos, c.debug_shown) << c.label << "\n"
                                                                                 << r.err;
  }
}

TEST_F(LoggingTest, NoColorNonEmptyTurnsColoursOff) {
  struct Case {
    std::optional<std::string> no_color;
    bool coloured;
  } cases[] = {{std::nullopt, true}, {"", true}, {"1", false}, {"yes", false}};
  for (const auto& c : cases) {
    const auto r = sites_with("kestrune=debug", c.no_color);
    // This is asserted first so that a missing escape byte means colour is off, not that nothing
    // was logged.
    ASSERT_THAT(r.err, HasSubstr("running command"));
    EXPECT_EQ(r.err.find('\x1b') != std::string::npos, c.coloured)
        << "NO_COLOR=" << c.no_color.value_or("(unset)");
  }
}

TEST_F(LoggingTest, SqliteLogPassesThroughTheSameFilter) {
  use_binary();  // SQLite takes its log target only before it first starts in a process
  // The file sits under a directory that does not exist, so SQLite fails to open it and logs its
  // own error.
  const std::string bad_db = (dir() / "missing" / "x.sqlite").string();
  env()["NO_COLOR"] = "1";
  for (const char* filter : {"sqlite=error", "", "kestrune=trace"}) {
    env()["SEO_LOG"] = filter;
    const auto r = run({"--db", bad_db, "sites"});
    EXPECT_EQ(r.status, 1);
    const bool shown = r.err.find(" ERROR sqlite: ") != std::string::npos;
    // Only sqlite=error lets SQLite's line through: an empty filter silences every target, and the
    // trace directive covers only the program's own target.
    EXPECT_EQ(shown, std::string(filter) == "sqlite=error") << filter << "\n" << r.err;
    EXPECT_THAT(r.err,
                ::testing::EndsWith(
                    "Error: Sqlite { code: 14, message: \"unable to open database file\" }\n"));
  }
}

}  // namespace
}  // namespace kestrune::testing
