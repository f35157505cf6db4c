/*
 * Tests of the sitemap report, which renders a site's stored runs, pages and Search Console rows
 * as JSON, and of the Google sitemaps section fetched from a fake Google server. SitemapReportTest
 * inserts rows with raw SQL and parses the rendered text back, so objects compare regardless of
 * key order. GoogleSitemapsTest gives the site a property and a stored refresh token. It then
 * scripts the fake's answers and checks the text the section returns.
 */
#include "sitemap/report.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "db/kv.hpp"
#include "google/fake_google.hpp"
#include "google/search_console.hpp"
#include "sitemap/site_fixture.hpp"

namespace kestrune::sitemap {
namespace {

using nlohmann::json;

// 2026-04-10T00:00:00Z; the window starts on 2026-01-10.
constexpr std::int64_t k_now = 1775779200;

// Every helper writes rows for site 1 by splicing values straight into SQL text, so test URLs and
// issue strings must not contain quotes.
class SitemapReportTest : public testing::SiteFixture {
 protected:
  json report() {
    return json::parse(sitemap_report_to_json(sitemap_report(*state.db, site(), k_now)));
  }
  void page(const std::string& url, const std::string& issues = "") {
    exec("INSERT INTO sitemap_pages (site_id, url, status, issues, checked_at) VALUES (1, '" + url +
         "', 200, '" + issues + "', 0)");
  }
  void gsc(const std::string& date, const std::string& page, int clicks, int impressions) {
    // The static counter gives each row a distinct query (q1, q2 and onward, for the whole
    // process), so two rows for the same page and date still differ.
    static int n = 0;
    exec(
        "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES "
        "(1, '" +
        date + "', 'q" + std::to_string(++n) + "', '" + page + "', " + std::to_string(clicks) +
        ", " + std::to_string(impressions) + ", 1)");
  }
};

// With nothing stored, every key is still present: empty counts and problems, null sections and
// running false, with keys in alphabetical order.
TEST_F(SitemapReportTest, ASiteNeverChecked) {
  EXPECT_EQ(sitemap_report_to_json(sitemap_report(*state.db, site(), k_now)),
            R"({"counts":{},"coverage":null,"google":null,"last_run":null,"problems":[],)"
            R"("running":false,"sitemap_url":null})");
}

// Of the three runs, the last finished one (started at 30) becomes last_run, and its non-JSON
// sitemaps column is shown as an empty list. The unfinished run, started a minute before k_now,
// sets running. Counts tally each issue name across pages. Problems lists only pages with issues,
// ordered by URL, with the stored comma-separated issues split into arrays.
TEST_F(SitemapReportTest, RunsCountsAndProblems) {
  exec(
      "INSERT INTO sitemap_runs (site_id, started_at, finished_at, sitemaps, urls, checked, "
      "issues, error) VALUES (1, 10, 20, '[\"https://example.com/s.xml\"]', 3, 2, 2, 'x'), "
      "(1, 30, 40, 'not json', 5, 4, 1, NULL), (1, " +
      std::to_string(k_now - 60) + ", NULL, '[]', 0, 0, 0, NULL)");
  store_sitemap_url(*state.db, 1, std::string("https://example.com/s.xml"));
  exec(
      "INSERT INTO sitemap_pages (site_id, url, lastmod, status, final_url, canonical, issues, "
      "checked_at) VALUES (1, 'https://example.com/b', '2026-01-01', 404, "
      "'https://example.com/c', NULL, 'redirect,http_404', 0), "
      "(1, 'https://example.com/a', NULL, NULL, NULL, NULL, 'robots_blocked', 0)");
  page("https://example.com/ok");
  const json r = report();
  EXPECT_EQ(r["running"], true);
  EXPECT_EQ(r["sitemap_url"], "https://example.com/s.xml");
  EXPECT_EQ(r["last_run"], json::parse(R"({"checked":4,"error":null,"finished_at":40,"issues":1,
      "sitemaps":[],"started_at":30,"urls":5})"));
  EXPECT_EQ(r["counts"], json::parse(R"({"http_404":1,"redirect":1,"robots_blocked":1})"));
  EXPECT_EQ(r["problems"], json::parse(R"([
      {"canonical":null,"final_url":null,"issues":["robots_blocked"],"lastmod":null,
       "status":null,"url":"https://example.com/a"},
      {"canonical":null,"final_url":"https://example.com/c","issues":["redirect","http_404"],
       "lastmod":"2026-01-01","status":404,"url":"https://example.com/b"}])"));
  EXPECT_EQ(r["coverage"], nullptr);  // no Search Console rows
}

// Missing lists Search Console pages that have clicks in the 90-day window but match no stored
// page. Clicks and impressions are summed per page: 5 and 10 for /missing over two days. The list
// is ordered by clicks descending, then by page, and a fragment URL is never listed.
// no_impressions lists stored pages without issues that got no impressions in the window. Only
// /quiet qualifies: its one row predates the window, and /broken has an issue.
TEST_F(SitemapReportTest, CoverageAgainstSearchConsolePages) {
  page("https://example.com/", "");
  page("https://example.com/blog", "");
  page("https://example.com/broken", "http_500");
  page("https://example.com/quiet", "");
  gsc("2026-01-09", "https://example.com/quiet", 0, 99);  // before the window
  gsc("2026-01-10", "https://example.com/", 0, 5);
  gsc("2026-03-01", "https://example.com/blog/", 3, 7);  // a trailing "/" is the same page
  gsc("2026-03-01", "https://example.com/missing", 4, 9);
  gsc("2026-03-02", "https://example.com/missing", 1, 1);
  gsc("2026-03-01", "https://example.com/tie-a", 2, 2);
  gsc("2026-03-01", "https://example.com/tie-b", 2, 3);
  gsc("2026-03-01", "https://example.com/#frag", 9, 9);  // never listed
  gsc("2026-03-01", "https://example.com/none", 0, 9);   // no clicks: never listed
  const json coverage = report()["coverage"];
  EXPECT_EQ(coverage, json::parse(R"({"days":90,"missing":[
      {"clicks":5,"impressions":10,"page":"https://example.com/missing"},
      {"clicks":2,"impressions":2,"page":"https://example.com/tie-a"},
      {"clicks":2,"impressions":3,"page":"https://example.com/tie-b"}],
      "no_impressions":["https://example.com/quiet"]})"));
}

// No-impression pages are capped at 200, taking the first in URL order; the 1000+i names make that
// order match the numeric one. Clicked pages missing from the sitemap are capped at 50.
TEST_F(SitemapReportTest, CoverageCapsAndItsAbsence) {
  for (int i = 0; i < 250; ++i) page("https://example.com/p" + std::to_string(1000 + i));
  gsc("2026-03-01", "https://example.com/elsewhere", 0, 0);
  for (int i = 0; i < 60; ++i) gsc("2026-03-01", "https://example.com/m" + std::to_string(i), 1, 1);
  const json coverage = report()["coverage"];
  ASSERT_EQ(coverage["no_impressions"].size(), 200u);
  EXPECT_EQ(coverage["no_impressions"][0], "https://example.com/p1000");
  EXPECT_EQ(coverage["no_impressions"][199], "https://example.com/p1199");
  EXPECT_EQ(coverage["missing"].size(), 50u);

  // Rows all before the window, or no stored pages: no coverage.
  exec("UPDATE gsc_rows SET date = '2025-12-01'");
  EXPECT_EQ(report()["coverage"], nullptr);
  exec("UPDATE gsc_rows SET date = '2026-03-01'; DELETE FROM sitemap_pages");
  EXPECT_EQ(report()["coverage"], nullptr);
}

// Holds the fake Google so that it exists before the fixture's state is built from its settings.
struct FakeGoogleHolder {
  testing::FakeGoogle google;
};

// FakeGoogleHolder comes first among the bases, so google is built before SiteFixture receives
// google.settings(). Swapping the bases would read settings from an object not yet constructed.
class GoogleSitemapsTest : protected FakeGoogleHolder, public testing::SiteFixture {
 protected:
  // The property and the refresh token are what make the section apply. The tests clear one or the
  // other to get nullopt.
  GoogleSitemapsTest() : testing::SiteFixture(google.settings()) {
    exec("UPDATE sites SET gsc_property = 'sc-domain:example.com'");
    db::kv_set(*state.db, "google:refresh_token", testing::k_refresh_token);
  }
  std::optional<std::string> section() { return google::google_sitemaps_json(state, site()); }

  const std::string path = "/webmasters/v3/sites/sc-domain:example.com/sitemaps";
};

// A successful answer passes Google's list through, re-serialised with sorted keys. The fake's
// access token is sent as a bearer header. A body without a list becomes an empty list. An error
// status becomes an error object holding the status and the raw body.
TEST_F(GoogleSitemapsTest, PassesGooglesSitemapsThroughOrItsError) {
  google.server.on(path, support::FakeResponse::json(
                             R"({"sitemap":[{"path":"https://example.com/s.xml","errors":"0"}]})"));
  EXPECT_EQ(section(), R"({"sitemaps":[{"errors":"0","path":"https://example.com/s.xml"}]})");
  const auto request = google.server.requests_to(path);
  ASSERT_EQ(request.size(), 1u);
  EXPECT_EQ(*request[0].header("authorization"), std::string("Bearer ") + testing::k_access_token);

  google.server.on(path, support::FakeResponse::json("{}"));
  EXPECT_EQ(section(), R"({"sitemaps":[]})");
  google.server.on(path, support::FakeResponse::json(R"({"error":"quota"})", 429));
  EXPECT_EQ(section(), R"({"error":"upstream 429: {\"error\":\"quota\"}"})");

  // The section does not apply without a property or a connection.
  exec("DELETE FROM kv WHERE key = 'google:refresh_token'");
  EXPECT_EQ(section(), std::nullopt);
}

// A token answer without an access token becomes the section's error text. With no property, the
// section doesn't apply at all.
TEST_F(GoogleSitemapsTest, ATokenFailureIsTheSectionsError) {
  google.server.on("/token", support::FakeResponse::json(R"({"expires_in":10})"));
  EXPECT_EQ(section(), R"({"error":"Google returned no access token"})");
  exec("UPDATE sites SET gsc_property = NULL");
  EXPECT_EQ(section(), std::nullopt);
}

// Reads of the key/value store fail after the first one on the pool's only open connection: a
// temporary view named kv (found before the main table) passes each value through a function
// that raises an error from its second call on.
void fail_kv_reads_after_the_first(db::Pool& pool) {
  auto conn = pool.acquire();
  // The counter is static because the SQLite callback is a captureless lambda, converted to a
  // plain function pointer. It is reset here so that the first read after each setup succeeds.
  static int calls = 0;
  calls = 0;
  const auto flaky = [](sqlite3_context* context, int, sqlite3_value** argv) {
    if (++calls > 1) return sqlite3_result_error(context, "kv unreadable", -1);
    sqlite3_result_value(context, argv[0]);
  };
  ASSERT_EQ(sqlite3_create_function_v2(conn->handle(), "flaky", 1, SQLITE_UTF8, nullptr, flaky,
                                       nullptr, nullptr, nullptr),
            SQLITE_OK);
  // The view names main.kv explicitly, since a plain kv would now resolve to the view itself.
  conn->exec("CREATE TEMP VIEW kv AS SELECT key, flaky(value) AS value FROM main.kv");
}

TEST_F(GoogleSitemapsTest, ADatabaseErrorWhileGettingTheTokenIsTheSectionsError) {
  fail_kv_reads_after_the_first(*state.db);
  // The section's own look-up of the connection reads the refresh token; the token's read fails.
  EXPECT_EQ(section(), R"({"error":"database: kv unreadable"})");
  // Neither the token endpoint nor the sitemaps path is called: the database failure stops the
  // section before any request is sent.
  EXPECT_TRUE(google.server.requests_to("/token").empty());
  EXPECT_TRUE(google.server.requests_to(path).empty());
}

}  // namespace
}  // namespace kestrune::sitemap
