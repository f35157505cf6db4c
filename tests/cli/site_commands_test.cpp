// add-site and sites as a user runs them, checked on stdout, stderr, status and rows.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace kestrune::testing {
namespace {

class SiteCommandsTest : public DbCliTest {};

TEST_F(SiteCommandsTest, AddSitePrintsTheNormalisedDomainItsBrandTermAndProperty) {
  struct Case {
    std::vector<std::string> args;
    const char* out;
  } cases[] = {
      {{"HTTPS://WWW.Example.com/"},
       "site example.com ready (brand terms [\"example\"], gsc None)\n"},
      {{"shop.example.org", "--gsc", " sc-domain:example.org "},
       "site shop.example.org ready (brand terms [\"shop\"], gsc "
       "Some(\"sc-domain:example.org\"))\n"},
      {{"localhost"}, "site localhost ready (brand terms [\"localhost\"], gsc None)\n"},
      {{".hidden.net"}, "site .hidden.net ready (brand terms [\"\"], gsc None)\n"},
      {{""}, "site  ready (brand terms [\"\"], gsc None)\n"},
      // Normalising the stored "https://x.com" again would give "x.com": the row is read back as
      // stored, so the registration succeeds.
      {{"http://https://x.com"},
       "site https://x.com ready (brand terms [\"https://x\"], gsc None)\n"},
      {{"a\"b\\c.com", "--gsc", "x\"y"},
       "site a\"b\\c.com ready (brand terms [\"a\\\"b\\\\c\"], gsc Some(\"x\\\"y\"))\n"},
  };
  // SCOPED_TRACE labels any failure with the case's first argument, so a failing row can be told
  // apart; for the blank-domain case that label is empty.
  for (const auto& c : cases) {
    std::vector<std::string> args = {"add-site"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args[0]);
    expect_ok(run_db(args), c.out);
  }
}

// Three runs against one site show three behaviours: a property that is set, then kept when --gsc
// is absent, then cleared by a --gsc of only spaces and a tab.
TEST_F(SiteCommandsTest, GscIsKeptWithoutTheOptionAndClearedByBlanks) {
  ASSERT_EQ(run_db({"add-site", "example.com", "--gsc", "sc-domain:example.com"}).status, 0);
  expect_ok(
      run_db({"add-site", "example.com"}),
      "site example.com ready (brand terms [\"example\"], gsc Some(\"sc-domain:example.com\"))\n");
  expect_ok(run_db({"add-site", "example.com", "--gsc", " \t "}),
            "site example.com ready (brand terms [\"example\"], gsc None)\n");
  // The blank value is stored as SQL NULL, not as an empty string, so "gsc None" above reflects
  // the row itself.
  EXPECT_EQ(sql("SELECT gsc_property IS NULL FROM sites"), "1");
}

TEST_F(SiteCommandsTest, AddSiteLeavesTheListsOfAnExistingSiteAlone) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  sql("UPDATE sites SET brand_terms = '[\"Example\",\"Ex Co\"]', competitors = '[\"rival\"]', "
      "created_at = 7");
  expect_ok(run_db({"add-site", "https://example.com"}),
            "site example.com ready (brand terms [\"Example\", \"Ex Co\"], gsc None)\n");
  // Concatenating competitors and created_at checks both columns in one query: "[\"rival\"]"
  // followed by 7.
  EXPECT_EQ(sql("SELECT competitors || created_at FROM sites"), "[\"rival\"]7");
}

// With no sites the command prints nothing. Lines come out sorted by domain, not in insertion
// order. Re-adding mid.org with --gsc updates that site in place rather than adding a line, and
// the property is shown exactly as given. A site without a property ends with a bare tab.
TEST_F(SiteCommandsTest, SitesListsOneTabSeparatedLinePerSiteInDomainOrder) {
  expect_ok(run_db({"sites"}), "");
  for (const char* domain : {"zeta.io", "alpha.com", "mid.org"})
    ASSERT_EQ(run_db({"add-site", domain}).status, 0);
  ASSERT_EQ(run_db({"add-site", "mid.org", "--gsc", "https://mid.org/"}).status, 0);
  expect_ok(run_db({"sites"}), "alpha.com\t\nmid.org\thttps://mid.org/\nzeta.io\t\n");
}

}  // namespace
}  // namespace kestrune::testing
