// The `backlinks` command: the binary as a process for the directory lines, and the body
// in-process for --check against a fake listing page (the binary's own fetch refuses loopback).
#include "cli/backlinks_commands.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "authority/fake_providers.hpp"
#include "cli/cli_error.hpp"
#include "cli/cli_fixture.hpp"
#include "sitemap/site_fixture.hpp"

namespace kestrune::cli {
namespace {

using support::FakeResponse;

// Splits on '\n' with getline, so a final newline adds no empty element: "a\nb\n" gives two lines.
// That is why the trailing newline is checked separately with ends_with.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Through DbCliTest, run_db puts "--db <temporary test.sqlite>" before the arguments, and sql()
// opens that same file to seed rows between runs.
class BacklinksProcessTest : public testing::DbCliTest {};

TEST_F(BacklinksProcessTest, PrintsTheDirectoriesStrongestFirstPaidOnlyWithAll) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  auto r = run_db({"backlinks", "example.com"});
  ASSERT_EQ(r.status, 0) << testing::describe(r);
  EXPECT_EQ(r.err, "");
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 100u);  // the six paid entries hidden
  EXPECT_TRUE(r.out.ends_with("\n"));
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("-\ttodo\t")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\t'), 5) << line;
    EXPECT_EQ(line.find("\tpaid\t"), std::string::npos) << line;
  }

  // Scores first, highest first; a found link kind before the expected one; a listing's status.
  sql("INSERT INTO authority (domain, score, rank, checked_at) VALUES ('producthunt.com', 3.46, "
      "1, 0), ('betalist.com', 0, 2, 0), ('awwwards.com', 7.26, 3, 0)");
  sql("INSERT INTO listings (site_id, directory_id, status, link_rel, updated_at) SELECT id, 1, "
      "'live', 'dofollow', 0 FROM sites");
  r = run_db({"backlinks", "example.com"});
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 100u);
  // The score 3.46 is printed with one decimal, as 3.5. Product Hunt leads although Awwwards
  // scores 7.26, because Awwwards is paid and hidden without --all.
  EXPECT_EQ(lines[0], "3.5\tlive\tdofollow\tfree\tProduct Hunt\thttps://www.producthunt.com/");
  EXPECT_EQ(lines[1], "0.0\ttodo\tunknown\tfree_limited\tBetaList\thttps://betalist.com/");
  EXPECT_TRUE(lines[2].starts_with("-\t")) << lines[2];

  // --all brings back the six paid entries (100 + 6 = 106). Awwwards at 7.26, printed 7.3, is now
  // the strongest and comes first.
  r = run_db({"backlinks", "example.com", "--all"});
  lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 106u);
  EXPECT_TRUE(lines[0].starts_with("7.3\ttodo\tdofollow\tpaid\tAwwwards\t")) << lines[0];

  // Unknown site; --refresh without an Open PageRank key.
  r = run_db({"backlinks", "nowhere.org"});
  // An unknown domain exits with status 1, and the message carries the add-site command to run.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"unknown site nowhere.org (kestrune add-site nowhere.org)\"\n");
  // --refresh fails before anything reaches stdout when no Open PageRank key is set.
  r = run_db({"backlinks", "example.com", "--refresh"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error: Invalid(\"no Open PageRank key configured (SEO_OPENPAGERANK_KEY)\")\n");
}

// The providers' fake comes first, so the fixture's state can point at it.
struct WithProviders {
  testing::FakeProviders providers;
};

class BacklinksCheckTest : public WithProviders, public testing::SiteFixture {
 protected:
  // Base classes are built in declaration order, so WithProviders is complete before
  // providers.settings() is handed to the SiteFixture constructor.
  BacklinksCheckTest() : testing::SiteFixture(providers.settings()) {}
  // Runs the command body in this process against the fixture's state and returns what it printed.
  // The catch ends the stdout capture before rethrowing, so a throwing run does not leave capture
  // running for the next call.
  std::string run(bool check, bool refresh = false) {
    Backlinks args;
    args.domain = "example.com";
    args.check = check;
    args.refresh = refresh;
    ::testing::internal::CaptureStdout();
    try {
      run_backlinks(state, args);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST_F(BacklinksCheckTest, ChecksTheSelectedListingsThenPrintsTheList) {
  // With no listings the count line still appears, as "checked 0 listings", followed by the list.
  EXPECT_TRUE(run(true).starts_with("checked 0 listings\n-\ttodo\t"));

  fake.on("/listing",
          FakeResponse{200, "<a href='https://example.com/' rel='ugc'>Acme</a>", "text/html"});
  exec(
      "INSERT INTO listings (site_id, directory_id, status, listing_url, updated_at) VALUES "
      "(1, 1, 'submitted', '" +
      url("/listing") + "', 0), (1, 2, 'todo', 'http://nowhere.test/', 0)");
  const std::string out = run(true);
  // Both listings are counted, including the one whose fetch fails.
  EXPECT_TRUE(out.starts_with("checked 2 listings\n")) << out;
  // The fetched page links to example.com with rel='ugc', so directory 1 becomes live with link
  // kind ugc. Its score column stays "-".
  EXPECT_NE(out.find("\n-\tlive\tugc\tfree\tProduct Hunt\thttps://www.producthunt.com/\n"),
            std::string::npos)
      << out;
  // A failed fetch is stored in check_error rather than ending the run.
  EXPECT_EQ(column("SELECT check_error FROM listings WHERE directory_id = 2")[0],
            "cannot resolve nowhere.test: not in the test table");
  // The fake listing page is fetched exactly once.
  EXPECT_EQ(fake.requests_to("/listing").size(), 1u);

  // Without --check nothing is fetched and no count is printed.
  EXPECT_TRUE(run(false).starts_with("-\t"));
  // The request count stays at 1, so the run without --check fetched nothing.
  EXPECT_EQ(fake.requests_to("/listing").size(), 1u);
}

TEST_F(BacklinksCheckTest, RefreshScoresEveryDomainBeforeTheChecksAndTheList) {
  // The expected count is the distinct non-empty directory domains plus the site domains. UNION
  // merges any duplicates.
  const std::string domains = column(
      "SELECT COUNT(*) FROM (SELECT domain FROM directories WHERE domain != '' UNION SELECT "
      "domain FROM sites)")[0];
  // With refresh set, the authority line comes first, then the check count, then the list, whose
  // first row now starts with a score.
  const std::string out = run(true, true);
  EXPECT_TRUE(
      out.starts_with("authority: " + domains + " domains scored\nchecked 0 listings\n4.5\t"))
      << out;
  // Exactly one authority row exists per scored domain.
  EXPECT_EQ(column("SELECT COUNT(*) FROM authority")[0], domains);
}

}  // namespace
}  // namespace kestrune::cli
