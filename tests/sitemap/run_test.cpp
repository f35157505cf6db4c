/*
 * Tests of a full sitemap run against a fake HTTP server. start_sitemap_run creates the run row.
 * finish_sitemap_run reads robots.txt and the sitemap files, stores one row per page and completes
 * the run row. The helpers read those rows back as strings. k_fast keeps the production limit on
 * page checks in flight but removes the retry waits, so failing fetches don't slow the tests. The
 * cases pin traversal order, the limits on files, entries and fetches, how failures are stored and
 * thrown, how files are found without a stored URL, redirect handling, the in-progress window and
 * validation of a configured sitemap URL.
 */
#include "sitemap/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "core/error.hpp"
#include "core/text.hpp"
#include "sitemap/site_fixture.hpp"
#include "sitemap/store.hpp"
#include "support/errors.hpp"
#include "support/fake_server.hpp"

namespace kestrune::sitemap {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using testing::sitemap_index;
using testing::urlset;

// Two zero waits keep as many retries as the production tuning, without its delays.
const RunTuning k_fast{RetryDelays{{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}},
                       k_page_checks_in_flight};

class SitemapRunTest : public testing::SiteFixture {
 protected:
  // finish_sitemap_run is given the id that start_sitemap_run returned, and the id is handed back
  // so run_row can read the row that was written.
  std::int64_t run() {
    const std::int64_t id = start_sitemap_run(*state.db, 1);
    finish_sitemap_run(state, site(), id, k_fast);
    return id;
  }
  core::AppError failed_run() {
    return support::app_error_of([&] { run(); });
  }
  // Joins the finished flag, file list, URL count, checked count, issue count and error (NULL
  // spelled out) into one space-separated string, so a whole run row compares in one assertion.
  std::vector<std::string> run_row(std::int64_t id) {
    return column(
        "SELECT (finished_at IS NOT NULL) || ' ' || sitemaps || ' ' || urls || ' ' || "
        "checked || ' ' || issues || ' ' || IFNULL(error, 'NULL') FROM sitemap_runs "
        "WHERE id = " +
        std::to_string(id));
  }
  // Lists pages by URL as "url status [issues]", with "-" where no status was stored.
  std::vector<std::string> pages() {
    return column(
        "SELECT url || ' ' || IFNULL(status, '-') || ' [' || issues || ']' FROM "
        "sitemap_pages ORDER BY url");
  }
};

// The stored URL takes precedence over robots.txt, so the Sitemap line there is never followed.
// /blocked is still fetched but is marked robots_blocked, and /gone gets a 404. That gives four
// URLs, four checked and two with issues.
TEST_F(SitemapRunTest, WalksIndexesDepthFirstAndDeduplicatesPages) {
  fake.on("/robots.txt", FakeResponse{200,
                                      "User-agent: *\nDisallow: /blocked\n"
                                      "Sitemap: " +
                                          url("/ignored.xml") + "\n"});
  fake.on("/index.xml", FakeResponse{200, sitemap_index({url("/a.xml"), url("/b.xml"),
                                                         url("/c.xml"), url("/index.xml")})});
  fake.on("/c.xml", FakeResponse{200, urlset({url("/p1/"), url("/p2")})});
  fake.on("/b.xml", FakeResponse{200, urlset({url("/p1"), url("/p2#x"), url("/gone")})});
  fake.on("/a.xml", FakeResponse{200, urlset({url("/blocked"), url("/p1/")})});
  for (auto p : {"/p1/", "/p2", "/blocked"}) fake.on(p, FakeResponse{200, "<html>", "text/html"});
  store_sitemap("/index.xml");

  const auto id = run();
  // The index first, then its children from the last listed; the index listing itself is read once.
  const std::string files = "[\"" + url("/index.xml") + "\",\"" + url("/c.xml") + "\",\"" +
                            url("/b.xml") + "\",\"" + url("/a.xml") + "\"]";
  EXPECT_EQ(run_row(id), std::vector<std::string>{"1 " + files + " 4 4 2 NULL"});
  // One row per normalised URL, with the text collected first.
  EXPECT_EQ(pages(), (std::vector<std::string>{url("/blocked") + " 200 [robots_blocked]",
                                               url("/gone") + " 404 [http_404]",
                                               url("/p1/") + " 200 []", url("/p2") + " 200 []"}));
  EXPECT_TRUE(fake.requests_to("/ignored.xml").empty());
  EXPECT_EQ(fake.requests_to("/index.xml").size(), 1u);
}

TEST_F(SitemapRunTest, LimitsFilesEntriesFetchesAndPagesInFlight) {
  // An index of 60 files: the index and 49 children are read, silently.
  std::vector<std::string> children;
  for (int i = 0; i < 60; ++i) children.push_back(url("/s" + std::to_string(i) + ".xml"));
  fake.on("/index.xml", FakeResponse{200, sitemap_index(children)});
  for (int i = 0; i < 60; ++i) {
    fake.on("/s" + std::to_string(i) + ".xml",
            FakeResponse{200, urlset({url("/from" + std::to_string(i))})});
  }
  store_sitemap("/index.xml");
  auto id = run();
  // Reading from s59 downward, the 49th child is s11, so s11 is fetched and s10 is not. The file
  // list holds the index plus those 49 children, with one page each.
  EXPECT_EQ(column("SELECT json_array_length(sitemaps) || ' ' || urls || ' ' || "
                   "IFNULL(error, 'NULL') FROM sitemap_runs WHERE id = " +
                   std::to_string(id)),
            std::vector<std::string>{"50 49 NULL"});
  EXPECT_TRUE(fake.requests_to("/s10.xml").empty());  // the first listed are read last
  EXPECT_EQ(fake.requests_to("/s11.xml").size(), 1u);

  // One sitemap of 7,000 pages: 5,000 rows, the first 1,000 fetched, never more than 4 at once.
  std::vector<std::string> locs;
  for (int i = 0; i < 7000; ++i) locs.push_back(url("/page/" + std::to_string(i)));
  fake.on("/big.xml", FakeResponse{200, urlset(locs)});
  // in_flight counts the handlers running at once, and most keeps the peak. The compare-exchange
  // loop raises most only while the new count exceeds the value last seen, retrying if another
  // handler changed it in between.
  std::atomic<int> in_flight{0}, most{0};
  for (int i = 0; i < 1000; ++i) {
    fake.on("/page/" + std::to_string(i), [&](const FakeRequest&) {
      const int now = ++in_flight;
      for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);) {
      }
      // The short sleep keeps handlers overlapping, so the peak reflects the run's concurrency.
      // The lower bound of two fails if checks run one at a time.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --in_flight;
      return FakeResponse{200, "<html>", "text/html"};
    });
  }
  store_sitemap("/big.xml");
  id = run();
  // Of the 7,000 entries, 5,000 become rows and 1,000 are checked, leaving 4,000 rows with a null
  // status. Only /page/4999 of the boundary pair is stored, so entries are kept in listing order
  // up to the cap.
  EXPECT_EQ(run_row(id),
            std::vector<std::string>{"1 [\"" + url("/big.xml") + "\"] 5000 1000 0 NULL"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM sitemap_pages WHERE status IS NULL"),
            std::vector<std::string>{"4000"});
  EXPECT_EQ(column("SELECT COUNT(*) FROM sitemap_pages WHERE url = '" + url("/page/4999") +
                   "' OR url = '" + url("/page/5000") + "'"),
            std::vector<std::string>{"1"});
  std::size_t page_requests = 0;
  for (const auto& r : fake.requests()) page_requests += r.path.starts_with("/page/");
  EXPECT_EQ(page_requests, 1000u);
  EXPECT_LE(most.load(), 4);
  EXPECT_GE(most.load(), 2);
}

// A first good run stores one page. Each later failing run must throw, finish its row with an
// empty file list and zero counts, store the error text, and leave that page untouched. A 201 is a
// failure here, and entries with no loc count as listing no URLs.
TEST_F(SitemapRunTest, FailuresKeepThePreviousPages) {
  fake.on("/s.xml", FakeResponse{200, urlset({url("/p")})});
  fake.on("/p", FakeResponse{200, "<html>", "text/html"});
  store_sitemap("/s.xml");
  run();
  const auto before = pages();
  ASSERT_EQ(before.size(), 1u);

  const struct {
    FakeResponse answer;
    std::string error;
  } cases[] = {
      {FakeResponse{404, "no"}, url("/s.xml") + " returned HTTP 404"},
      {FakeResponse{201, urlset({url("/p")})}, url("/s.xml") + " returned HTTP 201"},
      {FakeResponse{200, "<urlset><url></url></urlset>"}, "the sitemap lists no URLs"},
  };
  for (const auto& c : cases) {
    fake.on("/s.xml", c.answer);
    const auto id = start_sitemap_run(*state.db, 1);
    const auto e = support::app_error_of([&] { finish_sitemap_run(state, site(), id, k_fast); });
    EXPECT_EQ(e.text(), c.error);
    EXPECT_EQ(run_row(id), std::vector<std::string>{"1 [] 0 0 0 " + c.error});
    EXPECT_EQ(pages(), before) << c.error;
  }

  // A stored URL that does not parse fails before any fetch.
  const auto requests = fake.request_count();
  // The stored sitemap URL lives in kv under "sitemap:1". Writing a bad value there directly
  // bypasses set_sitemap_url's check, so the run's own validation is what's exercised.
  exec("UPDATE kv SET value = 'http://exa mple.com/' WHERE key = 'sitemap:1'");
  EXPECT_EQ(failed_run().text(), "invalid sitemap URL");
  EXPECT_EQ(fake.request_count(), requests);
}

// One of the two children returns 404. The run still completes without throwing (run() would
// propagate an error), stores the good file's page and records the failure text as the run's
// error.
TEST_F(SitemapRunTest, AFailingFileBesideAGoodOneIsStoredAsTheRunsError) {
  fake.on("/index.xml", FakeResponse{200, sitemap_index({url("/missing.xml"), url("/s.xml")})});
  fake.on("/s.xml", FakeResponse{200, urlset({url("/p")})});
  fake.on("/p", FakeResponse{200, "<html>", "text/html"});
  store_sitemap("/index.xml");
  const auto id = run();
  EXPECT_EQ(column("SELECT error FROM sitemap_runs WHERE id = " + std::to_string(id)),
            std::vector<std::string>{url("/missing.xml") + " returned HTTP 404"});
  EXPECT_EQ(pages(), std::vector<std::string>{url("/p") + " 200 []"});
}

// Ten failing children, each with a 1,000-character name, give a joined message of over 10,000
// characters. The thrown error keeps all of it, while the stored copy is cut to k_run_error_chars
// characters, the last being the ellipsis.
TEST_F(SitemapRunTest, StoredErrorTextsAreBounded) {
  // Every file of an index fails with a long URL; the joined text is cut.
  std::vector<std::string> children;
  for (int i = 0; i < 10; ++i) {
    children.push_back(url("/" + std::string(1000, 'a' + i) + ".xml"));
  }
  fake.on("/index.xml", FakeResponse{200, sitemap_index(children)});
  store_sitemap("/index.xml");
  const auto id = start_sitemap_run(*state.db, 1);
  const auto e = support::app_error_of([&] { finish_sitemap_run(state, site(), id, k_fast); });
  EXPECT_GT(e.text().size(), 10'000u);  // the failure itself is whole
  const auto stored = column("SELECT error FROM sitemap_runs WHERE id = " + std::to_string(id));
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(core::char_count(stored[0]), k_run_error_chars);
  EXPECT_TRUE(stored[0].ends_with("\u2026"));
}

TEST_F(SitemapRunTest, WithoutAStoredUrlTheFilesComeFromRobotsTxtElseSitemapXml) {
  // The site is served over https by the TLS fake, so its domain carries the fake's port; its
  // pages then count as off the site, which leaves the walk itself to look at.
  support::FakeServer tls{support::FakeServer::Scheme::Https};
  const std::string domain = "127.0.0.1:" + std::to_string(tls.port());
  const std::string base = "https://" + domain;
  exec("INSERT INTO sites (id, domain, created_at) VALUES (2, '" + domain + "', 0)");
  state.check_http = support::loopback_tls_check_client();
  const db::Site tls_site = *db::get_site(*state.db, domain);
  // Each file lists one page at /page plus its own path, so the stored page rows show which files
  // were read.
  for (const char* file : {"/a.xml", "/b.xml", "/sitemap.xml"})
    tls.on(file, FakeResponse{200, urlset({base + "/page" + std::string(file)})});
  const struct {
    const char* label;
    FakeResponse robots;
    std::vector<std::string> files;  // read, in this order
  } cases[] = {
      // The Sitemap lines from the last; /sitemap.xml is not tried.
      {"Sitemap lines",
       FakeResponse{200,
                    "User-agent: *\nSitemap: " + base + "/a.xml\nsitemap:" + base + "/b.xml\n"},
       {"/b.xml", "/a.xml"}},
      {"no Sitemap line",
       FakeResponse{200, "User-agent: *\nDisallow: /private\n"},
       {"/sitemap.xml"}},
      {"no robots.txt", FakeResponse{404, "Sitemap: " + base + "/a.xml\n"}, {"/sitemap.xml"}},
  };
  for (const auto& c : cases) {
    tls.on("/robots.txt", c.robots);
    // robots.txt must be read exactly once per run in every case, which the difference in request
    // counts checks.
    const auto robots_reads = tls.requests_to("/robots.txt").size();
    const auto id = start_sitemap_run(*state.db, 2);
    finish_sitemap_run(state, tls_site, id, k_fast);
    EXPECT_EQ(tls.requests_to("/robots.txt").size(), robots_reads + 1) << c.label;
    std::string files = "[";
    for (const auto& f : c.files) files += (files.size() > 1 ? ",\"" : "\"") + base + f + "\"";
    files += "]";
    const std::string n = std::to_string(c.files.size());
    // Each file yields one page, so urls and issues both equal the file count. checked is 0, since
    // each page is off the site.
    EXPECT_EQ(run_row(id), std::vector<std::string>{"1 " + files + " " + n + " 0 " + n + " NULL"})
        << c.label;
    std::vector<std::string> stored;
    for (const auto& f : c.files) stored.push_back(base + "/page" + f + " [off_site]");
    std::sort(stored.begin(), stored.end());
    EXPECT_EQ(column("SELECT url || ' [' || issues || ']' FROM sitemap_pages WHERE site_id = 2 "
                     "ORDER BY url"),
              stored)
        << c.label;
  }
}

TEST_F(SitemapRunTest, ARedirectToAPrivateAddressOrOneTooManyIsAFailedFetch) {
  // /hop/N redirects N times before it answers.
  fake.on("/hop/0", FakeResponse{200, "<html>", "text/html"});
  for (int n = 1; n <= 6; ++n)
    fake.on("/hop/" + std::to_string(n), FakeResponse::redirect("/hop/" + std::to_string(n - 1)));
  fake.on("/private", FakeResponse::redirect("http://10.1.2.3/admin"));
  fake.on("/s.xml", FakeResponse{200, urlset({url("/hop/5"), url("/hop/6"), url("/private")})});
  store_sitemap("/s.xml");
  const auto id = run();
  EXPECT_EQ(run_row(id), std::vector<std::string>{"1 [\"" + url("/s.xml") + "\"] 3 3 3 NULL"});
  EXPECT_EQ(pages(), (std::vector<std::string>{url("/hop/5") + " 200 [redirect]",
                                               url("/hop/6") + " - [fetch_failed]",
                                               url("/private") + " - [fetch_failed]"}));
  EXPECT_EQ(column("SELECT IFNULL(final_url, 'NULL') FROM sitemap_pages ORDER BY url"),
            (std::vector<std::string>{url("/hop/0"), "NULL", "NULL"}));
}

TEST(SitemapRunTuning, ProductionWaitsTwoThenSixSecondsBeforeTheRetries) {
  const std::vector<std::chrono::milliseconds> waits{std::chrono::seconds(2),
                                                     std::chrono::seconds(6)};
  EXPECT_EQ(RetryDelays{}.delays, waits);
  EXPECT_EQ(RunTuning{}.retry.delays, waits);
  EXPECT_EQ(RunTuning{}.in_flight, 4u);
}

// A run is in progress only while it is unfinished and started less than an hour ago. A run 3,599
// seconds old is in progress, one 3,600 seconds old is not, and any finished_at ends it.
TEST_F(SitemapRunTest, RunInProgressForAnHour) {
  const auto now = core::now_unix();
  EXPECT_FALSE(sitemap_run_in_progress(*state.db, 1, now));
  exec("INSERT INTO sitemap_runs (site_id, started_at) VALUES (1, " + std::to_string(now - 3599) +
       ")");
  EXPECT_TRUE(sitemap_run_in_progress(*state.db, 1, now));
  EXPECT_FALSE(sitemap_run_in_progress(*state.db, 1, now + 1));
  exec("UPDATE sitemap_runs SET finished_at = 1");
  EXPECT_FALSE(sitemap_run_in_progress(*state.db, 1, now));
}

// Each case first restores a known URL, so a refusal can be shown to leave it unchanged. Accepted
// text is trimmed, its scheme and host are lower-cased and a root slash is added, while the port,
// path and query are kept. Blank text clears the stored URL and returns nullopt. A subdomain or a
// non-http scheme is refused with a message naming the site's domain. Text that doesn't parse gets
// the generic invalid-URL error.
TEST_F(SitemapRunTest, SetSitemapUrl) {
  const db::Site s = site();
  const struct {
    std::string text;
    std::optional<std::string> stored;
    std::string error;
  } cases[] = {
      {"HTTPS://WWW.EXAMPLE.COM", "https://www.example.com/", ""},
      {" http://example.com:8080/s.xml?x=1 ", "http://example.com:8080/s.xml?x=1", ""},
      {"   ", std::nullopt, ""},
      {"https://blog.example.com/s.xml", {}, "the sitemap must be an http(s) URL on example.com"},
      {"ftp://example.com/s.xml", {}, "the sitemap must be an http(s) URL on example.com"},
      {"not a url", {}, "invalid sitemap URL"},
  };
  for (const auto& c : cases) {
    store_sitemap_url(*state.db, 1, std::string("https://example.com/before.xml"));
    if (c.error.empty()) {
      EXPECT_EQ(set_sitemap_url(*state.db, s, c.text), c.stored) << c.text;
      EXPECT_EQ(stored_sitemap_url(*state.db, 1), c.stored) << c.text;
    } else {
      EXPECT_EQ(support::app_error_of([&] { set_sitemap_url(*state.db, s, c.text); }).text(),
                c.error);
      EXPECT_EQ(stored_sitemap_url(*state.db, 1), "https://example.com/before.xml");
    }
  }
}

}  // namespace
}  // namespace kestrune::sitemap
