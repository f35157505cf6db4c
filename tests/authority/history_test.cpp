// Watched domains and the history readers: the domain parser, the metric change, the history's
// limit and order, unwatching, and the summaries.
#include "authority/history.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/open_state.hpp"
#include "authority/watch.hpp"
#include "db/pool.hpp"
#include "support/fixed_clock.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::authority {
namespace {

TEST(ParseWatchDomain, KeepsTheBareDomainOfADomainOrUrl) {
  const std::string label63(63, 'a');
  const std::string label64(64, 'a');
  // 4 labels of 63 and dots: 255 bytes; 3 of 63 and one of 61: 253.
  const std::string long253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  // One byte longer than long253: 3 × 63 + 62 + 3 dots = 254, the shortest name refused for its
  // length.
  const std::string long254 = label63 + "." + label63 + "." + label63 + "." + std::string(62, 'b');
  struct {
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"https://www.Example.com:8443/pricing?x=1#top", "example.com"},
      {"sub-domain.example.co.uk", "sub-domain.example.co.uk"},
      {"  HTTP://WWW.www.Shop.Example.org/ ", "shop.example.org"},
      {"example.com?q", "example.com"},
      {"example.com#frag", "example.com"},
      {"example.com:80", "example.com"},
      {"xn--bcher-kva.example", "xn--bcher-kva.example"},
      {"1.2.3.4", "1.2.3.4"},
      {label63 + ".example", label63 + ".example"},
      {long253, long253},
      {long254, std::nullopt},
      {label64 + ".example", std::nullopt},
      {"example.com.", std::nullopt},
      {".example.com", std::nullopt},
      {"example..com", std::nullopt},
      {"-example.com", std::nullopt},
      {"example-.com", std::nullopt},
      {"example.-com", std::nullopt},
      {"ftp://example.com", std::nullopt},  // "ftp" once cut at ":"
      {"localhost", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"/example.com", std::nullopt},
      {"bücher.example", std::nullopt},
      {"exa_mple.com", std::nullopt},
      {"exa mple.com", std::nullopt},
      {"user@example.com", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_watch_domain(c.text), c.expected) << c.text;
  // The message repeats the text as given, without lowering its capital or its non-ASCII letter.
  EXPECT_EQ(not_a_domain_message("Bücher"), "not a domain: Bücher");
}

// Builds a row whose day and opr_rank are fixed, so two rows differ only in opr, ref_domains and
// moz_da; ahrefs_dr is never set.
AuthorityHistoryRow row(std::optional<double> opr, std::optional<std::int64_t> ref_domains,
                        std::optional<double> moz = std::nullopt) {
  AuthorityHistoryRow r;
  r.day = "2026-01-01";
  r.opr = opr;
  r.ref_domains = ref_domains;
  r.moz_da = moz;
  r.opr_rank = 5;
  return r;
}

// Worked cases: 10.125 − 10.0 = 0.125 rounds to 0.13, and −0.125 to −0.13, half away from zero;
// 1.004 − 1.0 = 0.004 rounds to 0.0. A missing side gives no change, and so does a difference that
// is not finite, whether from an infinite input or from −1.7e308 to 1.7e308, where 3.4e308 exceeds
// the largest double.
TEST(MetricChange, NewestLessPreviousRoundedToTwoDecimalsHalfAwayFromZero) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    std::optional<double> previous;
    std::optional<double> newest;
    std::optional<double> expected;
  } cases[] = {
      {10.0, 12.5, 2.5}, {10.0, 10.125, 0.13},    {10.125, 10.0, -0.13},   {4.0, 4.0, 0.0},
      {1.0, 1.004, 0.0}, {0.0, -0.125, -0.13},    {std::nullopt, 3.0, {}}, {3.0, std::nullopt, {}},
      {inf, 3.0, {}},    {-1.7e308, 1.7e308, {}},  // the difference overflows
  };
  for (const auto& c : cases) {
    const auto newest = row(c.newest, std::nullopt);
    const auto previous = row(c.previous, std::nullopt);
    EXPECT_EQ(metric_change(&newest, &previous, "opr"), c.expected)
        << c.previous.value_or(-1) << " -> " << c.newest.value_or(-1);
  }
  // ref_domains gives 5 − 3 = 2.0. moz_da is missing on the newer row, ahrefs_dr is missing on
  // both, and "day" is no metric, so all three give nullopt. opr_rank is 5 on every row, so its
  // change is 0.0.
  const auto older = row(1.0, 3, 20.0);
  const auto newer = row(2.0, 5, std::nullopt);
  EXPECT_EQ(metric_change(&newer, &older, "ref_domains"), 2.0);
  EXPECT_EQ(metric_change(&newer, &older, "moz_da"), std::nullopt);
  EXPECT_EQ(metric_change(&newer, &older, "ahrefs_dr"), std::nullopt);
  EXPECT_EQ(metric_change(&newer, &older, "opr_rank"), 0.0);
  EXPECT_EQ(metric_change(&newer, &older, "day"), std::nullopt);
  EXPECT_EQ(metric_change(&newer, nullptr, "opr"), std::nullopt) << "one row only";
  EXPECT_EQ(metric_change(nullptr, nullptr, "opr"), std::nullopt);
}

// Each test opens a fresh app state over its own database file in a temporary directory. dir is
// declared before state, so it already exists when state's initializer asks it for the path.
class HistoryTest : public ::testing::Test {
 protected:
  HistoryTest() : state(app::open_state(core::Settings{}, dir.file("seo.sqlite"))) {}
  void exec(const std::string& sql) { state.db->acquire()->exec(sql); }
  // Gives the first column of the first row as text, or "" when there is no row or the value is
  // NULL.
  std::string scalar(const std::string& sql) {
    auto conn = state.db->acquire();
    auto st = conn->prepare(sql);
    return st.step() && !st.is_null(0) ? st.get_text(0) : "";
  }
  // Adds one row per day from 2026-01-01, with SQLite's date(?, '+N days') computing each day. opr
  // equals the day's offset, so a row's opr tells which day it is.
  void add_days(const std::string& domain, int days) {
    auto conn = state.db->acquire();
    for (int d = 0; d < days; ++d)
      conn->execute(
          "INSERT INTO authority_history (domain, day, opr, checked_at) VALUES (?, date(?, ?), ?, "
          "0)",
          domain, "2026-01-01", fmt::format("+{} days", d), static_cast<double>(d));
  }

  testing::TempDir dir;
  core::AppState state;
};

TEST_F(HistoryTest, TheNewestRowsUpToTheLimitOldestFirst) {
  add_days("example.com", 150);
  add_days("other.example", 3);
  const auto rows = authority_history(*state.db, "WWW.Example.com", 104);
  ASSERT_EQ(rows.size(), 104u);
  EXPECT_EQ(rows.front().day, "2026-02-16");  // day 46 of 0..149
  EXPECT_EQ(rows.front().opr, 46.0);
  EXPECT_EQ(rows.back().day, "2026-05-30");
  EXPECT_TRUE(std::is_sorted(rows.begin(), rows.end(),
                             [](const auto& a, const auto& b) { return a.day < b.day; }));
  EXPECT_EQ(authority_history(*state.db, "other.example", 104).size(), 3u);
  EXPECT_TRUE(authority_history(*state.db, "none.example", 104).empty());
}

// The second watch, at time 200, must neither add a row nor move created_at off 100.
TEST_F(HistoryTest, WatchingTwiceKeepsTheFirstTime) {
  testing::FixedClock clock(100);
  watch_domain(*state.db, "w.example");
  clock.set(200);
  watch_domain(*state.db, "w.example");
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || MIN(created_at) FROM watched_domains"), "1 100");
}

// site.example is both a site and watched. Unwatching it, even by URL, reports true but keeps its
// history because it is still a site. A second unwatch reports false because it is no longer
// watched. w.example is only watched, so unwatching it drops its history too.
TEST_F(HistoryTest, UnwatchingDeletesTheHistoryUnlessTheDomainIsASite) {
  exec(R"(
    INSERT INTO sites (domain, created_at) VALUES ('site.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('site.example', 0), ('w.example', 0);
  )");
  add_days("site.example", 2);
  add_days("w.example", 2);

  EXPECT_TRUE(unwatch_domain(*state.db, "https://www.Site.example/"));
  EXPECT_EQ(authority_history(*state.db, "site.example", 104).size(), 2u) << "still tracked";
  EXPECT_FALSE(unwatch_domain(*state.db, "site.example")) << "a site that is not watched";
  EXPECT_EQ(authority_history(*state.db, "site.example", 104).size(), 2u);

  EXPECT_TRUE(unwatch_domain(*state.db, "w.example"));
  EXPECT_TRUE(authority_history(*state.db, "w.example", 104).empty());
  EXPECT_FALSE(unwatch_domain(*state.db, "w.example"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM watched_domains"), "0");
}

// b.example is both a site and watched yet is listed once, and domains come in name order. Each
// change compares the latest row with the one just before it, not the oldest. For b.example, opr
// 10 → 12.5 = 2.5, moz_da 20 → 20 = 0.0 and ref_domains 3 → 5 = 2.0, while ahrefs_dr is NULL on
// 2026-01-08 and so has no change. a.example has a single row, so it has no changes. c.example has
// no rows but is still listed, with no latest row.
TEST_F(HistoryTest, SummariesListEachTrackedDomainOnceWithItsLatestRowAndChanges) {
  exec(R"(
    INSERT INTO sites (domain, created_at) VALUES ('b.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('b.example', 0), ('a.example', 0),
                                                            ('c.example', 0);
    INSERT INTO authority_history (domain, day, opr, opr_rank, ahrefs_dr, moz_da, ref_domains,
                                   checked_at) VALUES
      ('b.example', '2026-01-01', 1, 1, 1, 1, 1, 0),
      ('b.example', '2026-01-08', 10.0, 9, NULL, 20, 3, 0),
      ('b.example', '2026-01-15', 12.5, 7, 30, 20, 5, 0),
      ('a.example', '2026-01-15', 3, NULL, NULL, NULL, NULL, 0);
  )");
  const auto summaries = authority_summaries(*state.db);
  ASSERT_EQ(summaries.size(), 3u);
  EXPECT_EQ(summaries[0].domain, "a.example");
  EXPECT_FALSE(summaries[0].site);
  ASSERT_TRUE(summaries[0].latest);
  EXPECT_EQ(summaries[0].latest->opr, 3.0);
  for (const auto& change : summaries[0].change) EXPECT_EQ(change, std::nullopt);

  EXPECT_EQ(summaries[1].domain, "b.example");
  EXPECT_TRUE(summaries[1].site);
  ASSERT_TRUE(summaries[1].latest);
  EXPECT_EQ(summaries[1].latest->day, "2026-01-15");
  // ahrefs_dr, moz_da, opr, ref_domains
  EXPECT_EQ(summaries[1].change[0], std::nullopt);
  EXPECT_EQ(summaries[1].change[1], 0.0);
  EXPECT_EQ(summaries[1].change[2], 2.5);
  EXPECT_EQ(summaries[1].change[3], 2.0);

  EXPECT_EQ(summaries[2].domain, "c.example");
  EXPECT_FALSE(summaries[2].latest);
}

}  // namespace
}  // namespace kestrune::authority
