// The `sitemap` command: its body in-process against a fake site (the binary's own page fetch
// refuses loopback), and the binary as a process for the failures it reports.
#include "cli/sitemap_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli/cli_fixture.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "google/fake_google.hpp"
#include "sitemap/site_fixture.hpp"
#include "support/errors.hpp"

namespace kestrune::cli {
namespace {

using nlohmann::json;
using support::FakeResponse;

struct FakeGoogleHolder {
  testing::FakeGoogle google;
};

class SitemapCommandTest : protected FakeGoogleHolder, public testing::SiteFixture {
 protected:
  SitemapCommandTest() : testing::SiteFixture(google.settings()) {
    fake.on("/s.xml", FakeResponse{200, testing::urlset({url("/p")})});
    fake.on("/p", FakeResponse{200, "<html>", "text/html"});
  }
  // Runs the command body; gives what it printed.
  std::string run(std::optional<std::string> url, bool submit = false) {
    Sitemap args;
    args.domain = "example.com";
    args.url = std::move(url);
    args.submit = submit;
    ::testing::internal::CaptureStdout();
    try {
      run_sitemap(state, args);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }
  std::string runs() {
    return column(
        "SELECT group_concat((finished_at IS NOT NULL) || ':' || IFNULL(error, '-'), "
        "' | ') FROM sitemap_runs")[0];
  }
};

TEST_F(SitemapCommandTest, StoresTheUrlChecksAndPrintsTheReport) {
  const std::string out = run(" " + url("/s.xml") + " ");
  ASSERT_TRUE(out.ends_with("}\n"));
  EXPECT_NE(out.find("\n  \"counts\": {},\n"), std::string::npos) << out;  // two-space indent
  const json report = json::parse(out);
  EXPECT_EQ(report["sitemap_url"], url("/s.xml"));
  EXPECT_EQ(report["last_run"]["urls"], 1);
  EXPECT_EQ(report["google"], nullptr);  // the site has no property
  EXPECT_EQ(runs(), "1:-");

  // A blank --url drops the setting; the check then looks at https://example.com/, which a
  // client without names cannot resolve: the failure is stored and no report is printed.
  state.check_http = support::loopback_check_client({});
  const auto e = support::app_error_of([&] { run("  "); });
  EXPECT_TRUE(e.text().starts_with("https://example.com/sitemap.xml: cannot resolve example.com"))
      << e.text();
  EXPECT_FALSE(sitemap::stored_sitemap_url(*state.db, 1));
  EXPECT_EQ(runs(), "1:- | 1:" + e.text());

  // A refused --url writes nothing and makes no run row.
  EXPECT_EQ(support::app_error_of([&] { run("ftp://example.com/s.xml"); }).text(),
            "the sitemap must be an http(s) URL on example.com");
  EXPECT_EQ(runs(), "1:- | 1:" + e.text());
}

TEST_F(SitemapCommandTest, ChecksBesideACheckInProgress) {
  // A check of the API or of the job (or one cut off by a kill) started a moment ago and has not
  // finished: the command stores the URL, checks and prints the report all the same.
  exec("INSERT INTO sitemap_runs (site_id, started_at) VALUES (1, " +
       std::to_string(core::now_unix()) + ")");
  const json report = json::parse(run(url("/s.xml")));
  EXPECT_EQ(report["sitemap_url"], url("/s.xml"));
  EXPECT_EQ(report["last_run"]["urls"], 1);
  EXPECT_EQ(runs(), "0:- | 1:-");
}

TEST_F(SitemapCommandTest, ASiteDeletedDuringTheCheckFailsAndStoresNothing) {
  store_sitemap("/s.xml");
  fake.on("/p", [this](const support::FakeRequest&) {
    exec("DELETE FROM sites");
    return FakeResponse{200, "<html>", "text/html"};
  });
  EXPECT_EQ(support::app_error_of([&] { run(std::nullopt); }).text(), db::k_site_gone_message);
  EXPECT_EQ(column("SELECT (SELECT COUNT(*) FROM sitemap_runs) + (SELECT COUNT(*) FROM "
                   "sitemap_pages)")[0],
            "0");
}

TEST_F(SitemapCommandTest, SubmitRefusesInOrderAfterTheCheck) {
  sitemap::store_sitemap_url(*state.db, 1, url("/s.xml"));
  EXPECT_EQ(support::app_error_of([&] { run(std::nullopt, true); }).text(),
            "set the site's Search Console property first");
  exec("UPDATE sites SET gsc_property = 'sc-domain:example.com'");
  EXPECT_EQ(support::app_error_of([&] { run(std::nullopt, true); }).text(), "connect Google first");
  EXPECT_EQ(runs(), "1:- | 1:-");  // each check ran and succeeded before the refusal

  db::kv_set(*state.db, "google:refresh_token", testing::k_refresh_token);
  google.server.on("/webmasters/v3/sites/sc-domain:example.com/sitemaps/" + url("/s.xml"),
                   FakeResponse(204));
  google.server.on("/webmasters/v3/sites/sc-domain:example.com/sitemaps",
                   FakeResponse::json(R"({"sitemap":[{"path":"x"}]})"));
  const std::string out = run(std::nullopt, true);
  const std::string first = "submitted: [\"" + url("/s.xml") + "\"]\n";
  ASSERT_TRUE(out.starts_with(first)) << out;
  EXPECT_EQ(json::parse(out.substr(first.size()))["google"],
            json::parse(R"({"sitemaps":[{"path":"x"}]})"));
}

class SitemapProcessTest : public testing::DbCliTest {};

TEST_F(SitemapProcessTest, FailuresEndWithOneErrorLine) {
  auto r = run_db({"sitemap", "nowhere.org"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: \"unknown site nowhere.org (kestrune add-site nowhere.org)\"\n");

  ASSERT_EQ(run_db({"add-site", "localhost"}).status, 0);
  // The guarded fetch refuses the loopback sitemap: the run fails, its row keeps the error.
  r = run_db({"sitemap", "localhost", "--url", "http://LOCALHOST:9/s.xml"});
  EXPECT_EQ(r.status, 1) << testing::describe(r);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Error: Invalid(\"http://localhost:9/s.xml: localhost is not a public address\")\n");
  EXPECT_EQ(sql("SELECT value FROM kv WHERE key = 'sitemap:1'"), "http://localhost:9/s.xml");
  EXPECT_EQ(sql("SELECT error FROM sitemap_runs WHERE finished_at IS NOT NULL"),
            "http://localhost:9/s.xml: localhost is not a public address");
}

}  // namespace
}  // namespace kestrune::cli
