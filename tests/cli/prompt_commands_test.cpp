// add-prompt as a user runs it, checked on stdout, stderr, status and rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace kestrune::testing {
namespace {

class PromptCommandsTest : public DbCliTest {};

// The site is re-added with its domain in capitals and a www prefix, and the prompt is padded with
// blanks, yet the first row is found again. The id stays 1, the row is active again, and
// created_at keeps the 5 set below. 2:2 means two rows, both active.
TEST_F(PromptCommandsTest, AddPromptTwiceKeepsOneRowAndItsIdAndReactivatesIt) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  expect_ok(run_db({"add-prompt", "example.com", "best seo tool?"}), "prompt 1 added\n");
  expect_ok(run_db({"add-prompt", "example.com", "other question"}), "prompt 2 added\n");
  // The row is deactivated with a known stamp so that both the reactivation and the kept stamp can
  // be seen.
  sql("UPDATE prompts SET active = 0, created_at = 5 WHERE id = 1");
  expect_ok(run_db({"add-prompt", "WWW.EXAMPLE.COM", "  best seo tool?\n"}), "prompt 1 added\n");
  EXPECT_EQ(sql("SELECT COUNT(*) || ':' || SUM(active) FROM prompts"), "2:2");
  EXPECT_EQ(sql("SELECT created_at FROM prompts WHERE id = 1"), "5");
}

// The command counts characters as the admin API does: a question of 200 three-byte characters
// (600 bytes) passes.
TEST_F(PromptCommandsTest, PromptLengthCountsCharactersOfTheTrimmedText) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    const char* label;
    std::string prompt;
    bool ok;
  } cases[] = {
      {"4 characters in blanks", "  abcd \t", false},
      {"5 characters in blanks", " abcde ", true},
      {"2 characters of 3 bytes", "€€", false},
      {"5 characters of 4 bytes", "🦉🦉🦉🦉🦉", true},
      {"500 characters", repeat("x", 500), true},
      {"501 characters", repeat("y", 501), false},
      {"200 characters of 3 bytes", repeat("€", 200), true},
      {"500 characters of 3 bytes", repeat("ж€", 250), true},
      {"501 characters of 2 bytes", repeat("é", 501), false},
  };
  // Length is counted after trimming and in characters, not bytes. "  abcd \t" trims to 4 and
  // fails; two euro signs are 6 bytes but 2 characters and fail; 200 euro signs are 600 bytes and
  // pass.
  for (const auto& c : cases) {
    const auto r = run_db({"add-prompt", "example.com", c.prompt});
    if (c.ok) {
      EXPECT_EQ(r.status, 0) << c.label << " " << describe(r);
      EXPECT_THAT(r.out, ::testing::MatchesRegex("prompt [0-9]+ added\n")) << c.label;
    } else {
      // A rejected prompt prints nothing on standard output and one error line that states the
      // allowed range.
      EXPECT_EQ(r.status, 1) << c.label;
      EXPECT_EQ(r.out, "") << c.label;
      EXPECT_EQ(r.err, "Error: Invalid(\"prompt must be 5–500 characters\")\n") << c.label;
    }
  }
  // Five cases pass, each with different text, so five rows exist; rejected prompts store nothing.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM prompts"), "5");
}

// Only the admin API caps a site at 100 prompts; the command stores a 101st.
TEST_F(PromptCommandsTest, AddPromptHasNoCap) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  // A recursive query counts from 1 to 100 and inserts that many inactive prompts for site 1, so
  // the command's row gets id 101.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO prompts (site_id, prompt, active, created_at) "
      "SELECT 1, 'question ' || i, 0, 1 FROM n");
  expect_ok(run_db({"add-prompt", "example.com", "question 101"}), "prompt 101 added\n");
  EXPECT_EQ(sql("SELECT COUNT(*) FROM prompts"), "101");
}

TEST_F(PromptCommandsTest, UnknownSiteIsOneErrorLineWithTheDomainAsTyped) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  struct Case {
    std::string domain;
    std::string prompt;
  } cases[] = {
      {"foo", "a valid question"},
      {"foo", "x"},  // the site is checked before the prompt
      {"HTTPS://Other.com/", "a valid question"},
  };
  for (const auto& c : cases) {
    const auto r = run_db({"add-prompt", c.domain, c.prompt});
    EXPECT_EQ(r.status, 1) << c.domain;
    EXPECT_EQ(r.out, "") << c.domain;
    EXPECT_EQ(r.err,
              "Error: \"unknown site " + c.domain + " (kestrune add-site " + c.domain + ")\"\n");
  }
  // No case stores a row.
  EXPECT_EQ(sql("SELECT COUNT(*) FROM prompts"), "0");
}

}  // namespace
}  // namespace kestrune::testing
