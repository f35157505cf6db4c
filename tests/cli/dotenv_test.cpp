// .env parsing, the upward search and the loading rules, directly and through the binary.
#include "cli/dotenv.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"
#include "support/env.hpp"

namespace kestrune::testing {
namespace {

using cli::DotenvPair;
using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs parse(std::string_view text) {
  Pairs out;
  for (const auto& p : cli::parse_dotenv(text)) out.emplace_back(p.name, p.value);
  return out;
}

TEST(DotenvParse, LinesValuesAndQuotes) {
  struct Case {
    const char* label;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"plain, blanks and comments",
       "A=1\n\n  # note\n\tB = two words  \n",
       {{"A", "1"}, {"B", "two words"}}},
      {"export prefix and dotted names",
       "export A_1=x\nexport  b.c=y\n",
       {{"A_1", "x"}, {"b.c", "y"}}},
      {"inline comment after a blank only", "A=x #c\nB=x#c\n", {{"A", "x"}, {"B", "x#c"}}},
      {"empty value", "A=\nB=''\n", {{"A", ""}, {"B", ""}}},
      {"single quotes are literal", "A='a \\n $B \"q\"' # c\n", {{"A", "a \\n $B \"q\""}}},
      {"double-quote escapes",
       "A=\"l1\\nl2\\t\\\"q\\\" \\\\ \\$x\"\n",
       {{"A", "l1\nl2\t\"q\" \\ $x"}}},
      {"quoted values span lines",
       "A=\"one\ntwo\"\nB='x\ny'\nC=3\n",
       {{"A", "one\ntwo"}, {"B", "x\ny"}, {"C", "3"}}},
      {"byte-order mark and CRLF",
       "\xEF\xBB\xBF"
       "A=1\r\nB=\"x\r\ny\"\r\n",
       {{"A", "1"}, {"B", "x\ny"}}},
      {"no final newline", "A=1", {{"A", "1"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.label;
}

TEST(DotenvParse, StopsAtTheFirstLineThatDoesNotParse) {
  struct Case {
    const char* label;
    std::string text;
    Pairs expected;
  } cases[] = {
      {"third line without =", "A=1\nB=2\nnot a pair\nC=3\n", {{"A", "1"}, {"B", "2"}}},
      {"bad name", "A=1\n1X=2\nC=3\n", {{"A", "1"}}},
      {"text after a closing quote", "A=1\nB=\"x\" y\nC=3\n", {{"A", "1"}}},
      {"unclosed quote", "A=1\nB=\"open\nC=3\n", {{"A", "1"}}},
      {"invalid UTF-8 line", "A=1\nB=\xff\xfe\nC=3\n", {{"A", "1"}}},
      {"export alone", "export\nA=1\n", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.expected) << c.label;
}

TEST(DotenvFind, SearchesUpwardPastDirectoriesOfTheSameName) {
  TempDir root;
  const auto deep = root.path() / "a" / "b" / "c";
  std::filesystem::create_directories(deep);
  std::ofstream(root.path() / "a" / ".env") << "A=1\n";
  std::filesystem::create_directories(root.path() / "a" / "b" / ".env");  // a directory: skipped
  EXPECT_EQ(cli::find_dotenv(deep, ".env"), root.path() / "a" / ".env");

  std::filesystem::create_directories(root.path() / "a" / "apps" / "web");
  std::ofstream(root.path() / "a" / "apps" / "web" / ".env") << "B=1\n";
  EXPECT_EQ(cli::find_dotenv(deep, "apps/web/.env"), root.path() / "a" / "apps/web/.env");
  // The name is joined to each directory in turn, "../" included.
  EXPECT_EQ(cli::find_dotenv(deep, "../apps/web/.env"),
            root.path() / "a" / "b" / "../apps/web/.env");
  EXPECT_EQ(cli::find_dotenv(deep, "no-such-name.env"), std::nullopt);
}

TEST(DotenvFind, AnErrorOtherThanNotFoundEndsTheSearch) {
  // A self-referencing link fails with ELOOP (as a denied directory fails with EACCES, which
  // would not bind a test run as root): the .env further up is not looked for.
  TempDir root;
  std::filesystem::create_directories(root.path() / "a" / "b");
  std::ofstream(root.path() / ".env") << "A=1\n";
  std::filesystem::create_symlink(".env", root.path() / "a" / ".env");
  EXPECT_EQ(cli::find_dotenv(root.path() / "a" / "b", ".env"), std::nullopt);
  EXPECT_EQ(cli::find_dotenv(root.path(), ".env"), root.path() / ".env");
}

TEST(DotenvApply, NeverOverwritesValidTextButReplacesInvalidValues) {
  ScopedEnv env;
  env.set("SEO_T_SET", "real");
  env.set("SEO_T_EMPTY", "");
  env.set("SEO_T_BAD", "\xff\xfe");
  env.unset("SEO_T_NEW");
  cli::apply_dotenv({{"SEO_T_SET", "file"},
                     {"SEO_T_EMPTY", "file"},
                     {"SEO_T_BAD", "fixed"},
                     {"SEO_T_NEW", "first"},
                     {"SEO_T_NEW", "second"}});
  EXPECT_STREQ(std::getenv("SEO_T_SET"), "real");
  EXPECT_STREQ(std::getenv("SEO_T_EMPTY"), "");
  EXPECT_STREQ(std::getenv("SEO_T_BAD"), "fixed");
  EXPECT_STREQ(std::getenv("SEO_T_NEW"), "first");
}

// Through the binary: SEO_DATABASE taken from .env files decides which database file appears.
class DotenvLoadTest : public CliTest {
 protected:
  DotenvLoadTest() { use_binary(); }
  // The .sqlite files that `sites`, run in `cwd`, left under the temporary tree.
  std::vector<std::string> databases_after_sites(const std::filesystem::path& cwd) {
    const auto r = run({"sites"}, cwd);
    EXPECT_EQ(r.status, 0) << describe(r);
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir())) {
      if (e.path().extension() == ".sqlite")
        found.push_back(std::filesystem::relative(e.path(), dir()).string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string db_line(const std::string& name) {
    return "SEO_DATABASE=" + (dir() / name).string() + "\n";
  }
};

TEST_F(DotenvLoadTest, NamesAreTriedInOrderAndTheEarlierFileWins) {
  const auto cwd = dir() / "x" / "y";
  std::filesystem::create_directories(cwd);
  struct Step {
    const char* file;  // relative to the temporary directory, written before the run
    const char* db;
  } steps[] = {
      // Found upward from x/y by "apps/web/.env".
      {"apps/web/.env", "web.sqlite"},
      // The nearer directory is tried first.
      {"x/apps/web/.env", "xweb.sqlite"},
      // ".env" (here in the parent directory) comes before "apps/web/.env".
      {"x/.env", "parent.sqlite"},
      // A file in the working directory itself comes before the parent's.
      {"x/y/.env", "here.sqlite"},
  };
  for (const auto& s : steps) {
    write_file(s.file, db_line(s.db));
    EXPECT_EQ(databases_after_sites(cwd), std::vector<std::string>{s.db}) << s.file;
    std::filesystem::remove(dir() / s.db);
  }
}

TEST_F(DotenvLoadTest, TheRealEnvironmentWins) {
  write_file(".env", db_line("file.sqlite"));
  env()["SEO_DATABASE"] = (dir() / "real.sqlite").string();
  EXPECT_EQ(databases_after_sites(dir()), std::vector<std::string>{"real.sqlite"});
}

TEST_F(DotenvLoadTest, ByteOrderMarkAndMultiLineQuotedValue) {
  write_file(".env",
             "\xEF\xBB\xBF# settings\nSEO_DATABASE=\"" + dir().string() + "/two\nlines.sqlite\"\n");
  EXPECT_EQ(databases_after_sites(dir()), std::vector<std::string>{"two\nlines.sqlite"});
}

TEST_F(DotenvLoadTest, AMalformedThirdLineKeepsTheFirstTwoAndDropsTheRest) {
  // The first two lines take effect (database and log filter), the colour switch after the bad
  // line does not; nothing is said about the bad line.
  write_file(".env",
             db_line("first.sqlite") + "SEO_LOG=kestrune=debug\nthis line is bad\nNO_COLOR=1\n");
  const auto r = run({"sites"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_TRUE(std::filesystem::exists(dir() / "first.sqlite"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("running command"));
  EXPECT_THAT(r.err, ::testing::HasSubstr("\x1b["));
  EXPECT_THAT(r.err, ::testing::Not(::testing::HasSubstr("bad")));
}

}  // namespace
}  // namespace kestrune::testing
