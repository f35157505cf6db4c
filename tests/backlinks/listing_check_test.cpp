// The link check of listing pages against fake listing pages on 127.0.0.1 (through the loopback
// check client): every status against every outcome, the kind and target of the found links,
// failures kept in `check_error`, the bulk check of a site and its weekly job.
#include "backlinks/listing_check.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/serve_jobs.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "jobs/run_jobs.hpp"
#include "sitemap/site_fixture.hpp"
#include "support/errors.hpp"
#include "support/log_lines.hpp"

namespace kestrune::backlinks {
namespace {

using support::FakeResponse;

constexpr std::int64_t k_now = 1'800'000'000;
constexpr const char* k_old_links =
    R"([{"url":"https://example.com/old","rel":"nofollow","anchor":"old"}])";

class ListingCheckTest : public testing::SiteFixture {
 protected:
  ListingCheckTest() {
    core::set_clock_for_tests(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(k_now)); });
    fake.on("/link", FakeResponse{200,
                                  "<p>Acme <a href='https://www.example.com/pricing/?ref=dir#top' "
                                  "rel='sponsored'>Acme &amp; Co</a></p>",
                                  "text/html"});
    fake.on("/nolink", FakeResponse{200, "<a href='https://other.org/'>other</a>", "text/html"});
    fake.on("/gone", FakeResponse{404, "gone"});
  }
  ~ListingCheckTest() override { core::set_clock_for_tests({}); }

  // A listing of catalog directory `id` that an earlier check found live with a nofollow link
  // to the target page.
  void add_listing(std::int64_t id, const std::string& status, const std::string& listing_url) {
    auto conn = state.db->acquire();
    conn->execute(
        "INSERT INTO listings (site_id, directory_id, status, listing_url, link_found, link_rel, "
        "link_targets, target_url, target_linked, checked_at, updated_at) "
        "VALUES (1, ?, ?, ?, 1, 'nofollow', ?, 'https://example.com/old', 1, 5, 5)",
        id, status, listing_url, k_old_links);
  }
  // The stored columns of a listing, NULL written as "NULL".
  std::string row(std::int64_t id) {
    return column(
        "SELECT status || '|' || IFNULL(link_found, 'NULL') || '|' || IFNULL(link_rel, 'NULL') "
        "|| '|' || IFNULL(link_targets, 'NULL') || '|' || IFNULL(target_linked, 'NULL') || '|' "
        "|| checked_at || '|' || IFNULL(check_error, 'NULL') || '|' || updated_at "
        "FROM listings WHERE site_id = 1 AND directory_id = " +
        std::to_string(id))[0];
  }
};

TEST_F(ListingCheckTest, EveryStatusAgainstEveryOutcome) {
  const std::string now = std::to_string(k_now);
  const std::string found_links =
      R"([{"url":"https://www.example.com/pricing/?ref=dir","rel":"sponsored","anchor":"Acme & Co"}])";
  const std::string unresolvable = "http://nowhere.test/listing";
  struct Outcome {
    std::string name;
    std::string listing_url;
    // The stored columns after the check for a listing that was `status` before.
    std::function<std::string(const std::string& status)> after;
  };
  const std::string old_check = std::string("1|nofollow|") + k_old_links + "|1|";
  const Outcome outcomes[] = {
      {"link", url("/link"),
       [&](const std::string& s) {
         const std::string next = s == "rejected" || s == "skipped" ? s : "live";
         return next + "|1|sponsored|" + found_links + "|0|" + now + "|NULL|" + now;
       }},
      {"no link", url("/nolink"),
       [&](const std::string& s) {
         const std::string next = s == "todo" || s == "submitted" ? "submitted"
                                  : s == "live" || s == "lost"    ? "lost"
                                                                  : s;
         return next + "|0|NULL|[]|0|" + now + "|" + std::string(k_no_link_text) + "|" + now;
       }},
      {"fetch error", unresolvable,
       [&](const std::string& s) {
         return s + "|" + old_check + now + "|cannot resolve nowhere.test: not in the test table|5";
       }},
      {"HTTP 404", url("/gone"),
       [&](const std::string& s) { return s + "|" + old_check + now + "|HTTP 404|5"; }},
  };
  std::int64_t id = 1;
  for (const auto& status : {"todo", "submitted", "live", "lost", "rejected", "skipped"}) {
    for (const auto& outcome : outcomes) {
      add_listing(id, status, outcome.listing_url);
      const auto listing = check_listing(state, site(), id);
      ASSERT_TRUE(listing) << status << " / " << outcome.name;
      EXPECT_EQ(row(id), outcome.after(status)) << status << " / " << outcome.name;
      EXPECT_EQ(listing->status, row(id).substr(0, row(id).find('|')))
          << "the answer is the listing as read back";
      ++id;
    }
  }
}

TEST_F(ListingCheckTest, KindOfTheLinkAndTheTargetPage) {
  struct Case {
    std::string page;
    std::optional<std::string> target;
    std::string rel;  // "NULL" when no link is found
    std::string target_linked;
  } cases[] = {
      // A followed link anywhere wins; otherwise the first link's kind.
      {"<a href='https://example.com/a' rel='nofollow'>a</a><a href='https://example.com/b'>b</a>",
       "https://example.com/b", "dofollow", "1"},
      {"<a href='https://example.com/a' rel='ugc'>a</a><a href='/x' rel='nofollow'>x</a>"
       "<a href='https://blog.example.com/b' rel='nofollow'>b</a>",
       "https://www.example.com/pricing/", "ugc", "0"},
      // The target compared by host and path; no target page: unknown.
      {"<a href='http://example.com/pricing?x=1'>p</a>", "https://www.example.com/pricing/",
       "dofollow", "1"},
      {"<a href='http://example.com/pricing'>p</a>", std::nullopt, "dofollow", "NULL"},
      {"<p>nothing</p>", "https://example.com/pricing", "NULL", "0"},
      {"<p>nothing</p>", std::nullopt, "NULL", "NULL"},
  };
  for (const auto& c : cases) {
    fake.on("/page", FakeResponse{200, c.page, "text/html"});
    exec("DELETE FROM listings");
    auto conn = state.db->acquire();
    conn->execute(
        "INSERT INTO listings (site_id, directory_id, status, listing_url, target_url, "
        "updated_at) VALUES (1, 3, 'submitted', ?, ?, 0)",
        url("/page"), c.target);
    check_listing(state, site(), 3);
    EXPECT_EQ(column("SELECT IFNULL(link_rel, 'NULL') || ' ' || IFNULL(target_linked, 'NULL') "
                     "FROM listings")[0],
              c.rel + " " + c.target_linked)
        << c.page;
  }
}

TEST_F(ListingCheckTest, RefusalsAndLongFailureTexts) {
  // No such directory for the site: none; no listing URL (or no listing row at all): refused.
  exec(
      "INSERT INTO sites (id, domain, created_at) VALUES (2, 'other.org', 0);"
      "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
      "source, created_at) VALUES (500, 'custom:2:x', 2, 'X', 'https://x.org/', 'x.org', "
      "'other', 'free', 'unknown', 'custom', 0)");
  EXPECT_FALSE(check_listing(state, site(), 500));
  EXPECT_FALSE(check_listing(state, site(), 9999));
  EXPECT_EQ(support::app_error_of([&] { check_listing(state, site(), 4); }).text(),
            "set the listing URL first");
  exec("INSERT INTO listings (site_id, directory_id, status, updated_at) VALUES (1, 4, 'live', 0)");
  EXPECT_EQ(support::app_error_of([&] { check_listing(state, site(), 4); }).text(),
            "set the listing URL first");
  EXPECT_EQ(column("SELECT IFNULL(checked_at, 'NULL') FROM listings")[0], "NULL");

  // A failure text is kept to its first 300 characters, not bytes.
  std::string long_url = "http://exa mple.com/";
  for (int i = 0; i < 300; ++i) long_url += "\xc3\xa9";  // é: two bytes
  exec("UPDATE listings SET listing_url = '" + long_url + "' WHERE directory_id = 4");
  check_listing(state, site(), 4);
  const std::string error = column("SELECT check_error FROM listings")[0];
  EXPECT_EQ(core::char_count(error), 300u) << error;
  EXPECT_EQ(error, std::string(core::take_chars("invalid URL: " + long_url, 300)));
}

TEST_F(ListingCheckTest, SiteChecksGoOnPastAFailureAndCountTheSelected) {
  add_listing(1, "submitted", url("/link"));
  add_listing(2, "live", url("/nolink"));
  add_listing(3, "lost", url("/link"));
  // Not selected: no listing URL, or a status the owner set by hand.
  exec(
      "INSERT INTO listings (site_id, directory_id, status, updated_at) VALUES (1, 4, 'todo', 0);"
      "INSERT INTO listings (site_id, directory_id, status, listing_url, updated_at) VALUES "
      "(1, 5, 'rejected', '" +
      url("/link") + "', 0), (1, 6, 'skipped', '" + url("/link") + "', 0);");
  // The stored links of listing 2 do not decode: its check fails with a database error.
  exec("UPDATE listings SET link_targets = '[{\"url\":\"x\"}]' WHERE directory_id = 2");

  ::testing::internal::CaptureStderr();
  EXPECT_EQ(check_site_listings(state, site()), 3u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing::logged(
      log, "backlink check failed",
      {"kestrune::backlinks", "example.com", "database: error decoding column links"}))
      << log;
  EXPECT_EQ(column("SELECT group_concat(directory_id || ':' || status, ' ') FROM listings "
                   "ORDER BY directory_id")[0],
            "1:live 2:live 3:live 4:todo 5:rejected 6:skipped");
  EXPECT_EQ(fake.requests_to("/link").size(), 2u);
}

TEST_F(ListingCheckTest, TheWeeklyJobChecksEverySiteAndStampsTheWeek) {
  for (const char* key : {"job:gsc", "job:sitemap", "job:mentions", "job:authority",
                          "job:authority_history", "job:pagespeed"})
    db::kv_set(*state.db, key, std::to_string(k_now));
  add_listing(1, "submitted", url("/link"));
  jobs::run_jobs(state, app::serve_jobs());
  EXPECT_EQ(column("SELECT status FROM listings")[0], "live");
  EXPECT_EQ(db::kv_get(*state.db, "job:backlinks"), std::to_string(k_now));
}

}  // namespace
}  // namespace kestrune::backlinks
