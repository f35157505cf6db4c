// Authority snapshots: one row per tracked domain and UTC day whatever the providers do, the
// values each provider gives, the warnings of failing providers, and the directory link count.
#include "authority/snapshot.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "support/fixed_clock.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::authority {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using testing::FakeProviders;
using testing::logged;

constexpr std::int64_t k_day1 = 1'800'000'000;  // 2027-01-15
// k_day2 is exactly 86,400 seconds after k_day1, so a snapshot pinned to it falls on the next UTC
// day and gets its own row instead of replacing the first.
constexpr std::int64_t k_day2 = k_day1 + 86'400;

class SnapshotTest : public ::testing::Test {
 protected:
  // Opens the app state on a fresh database file in this test's temp dir and seeds two sites and
  // two watched domains. a.example is in both tables, so the tracked set has three domains, which
  // is why most tests expect snapshot_authority to return 3.
  core::AppState open(core::Settings settings) {
    auto state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
    state.db->acquire()->exec(R"(
      INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.example', 0), (2, 'b.example', 0);
      INSERT INTO watched_domains (domain, created_at) VALUES ('w.example', 0), ('a.example', 0);
    )");
    return state;
  }
  // "domain day opr opr_rank ahrefs_dr moz_da ref_domains checked_at" of every row.
  std::vector<std::string> rows(const core::AppState& state) {
    std::vector<std::string> out;
    auto conn = state.db->acquire();
    // Each NULL column prints as '-', so a missing value stays distinct from a stored 0. Ordering
    // by domain and then day lets the result be compared as a fixed vector.
    auto st = conn->prepare(
        "SELECT domain || ' ' || day || ' ' || IFNULL(opr, '-') || ' ' || IFNULL(opr_rank, '-') "
        "|| ' ' || IFNULL(ahrefs_dr, '-') || ' ' || IFNULL(moz_da, '-') || ' ' || "
        "IFNULL(ref_domains, '-') || ' ' || checked_at FROM authority_history ORDER BY domain, "
        "day");
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }

  // Answers the providers' HTTP requests and records them. Its handlers can be replaced between
  // snapshots, as the same-day test does after open().
  FakeProviders fake;
  // Holds the database file, so each test starts from an empty database.
  testing::TempDir dir;
};

TEST_F(SnapshotTest, WithoutProvidersEveryTrackedDomainStillGetsItsRow) {
  // With every provider flag off, no request is made, yet each tracked domain still gets a row.
  // ref_domains is 0 for the two sites, which have no listings, and NULL for w.example, which is
  // only watched.
  const auto state = open(fake.settings(false, false, false));
  testing::FixedClock clock(k_day1);
  // The clock pin sets both checked_at, as its seconds, and the day column, as its UTC date.
  EXPECT_EQ(snapshot_authority(state, std::nullopt), 3u);
  EXPECT_EQ(rows(state), (std::vector<std::string>{
                             "a.example 2027-01-15 - - - - 0 1800000000",
                             "b.example 2027-01-15 - - - - 0 1800000000",
                             "w.example 2027-01-15 - - - - - 1800000000",  // no site: no count
                         }));
  EXPECT_EQ(fake.server.request_count(), 0u);
}

TEST_F(SnapshotTest, StoresWhatEachProviderGives) {
  fake.on_opr([](const std::vector<std::string>& domains, const FakeRequest&) {
    // Open PageRank is asked once, with every tracked domain in sorted order.
    EXPECT_EQ(domains, (std::vector<std::string>{"a.example", "b.example", "w.example"}));
    // One answer covers the whole batch. The upper-case WWW name still maps to a.example, and rank
    // 1234.9 is stored as 1234. b.example's entry with status_code 404 is skipped. String numbers
    // are parsed, the second w.example entry overrides the first (2.5 and -8), and the untracked
    // domain is ignored.
    return FakeResponse::json(R"({"response": [
      {"domain": "WWW.A.example", "page_rank_decimal": 5.5, "rank": 1234.9},
      {"domain": "b.example", "page_rank_decimal": 9, "rank": 3, "status_code": 404},
      {"domain": "w.example", "page_rank_decimal": "1.5", "rank": "1234.9"},
      {"domain": "w.example", "page_rank_decimal": "2.5", "rank": "-8"},
      {"domain": "other.example", "page_rank_decimal": 7, "rank": 1}
    ]})");
  });
  fake.on_ahrefs([](const std::string& domain, const FakeRequest&) {
    // An empty domain_rating object leaves b.example's value NULL without any warning.
    if (domain == "b.example") return FakeResponse::json(R"({"domain_rating": {}})");
    return FakeResponse::json(R"({"domain_rating": {"domain_rating": 40.5}})");
  });
  fake.on_moz([](const std::string& domain, const FakeRequest&) {
    // Moz's string "22" is stored as the number 22.0, while an empty results list leaves w.example
    // NULL.
    if (domain == "w.example") return FakeResponse::json(R"({"results": []})");
    return FakeResponse::json(R"({"results": [{"domain_authority": "22"}]})");
  });
  const auto state = open(fake.settings());
  ::testing::internal::CaptureStderr();
  {
    testing::FixedClock clock(k_day1);
    EXPECT_EQ(snapshot_authority(state, std::nullopt), 3u);
  }
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "missing values warn nothing";
  EXPECT_EQ(rows(state), (std::vector<std::string>{
                             "a.example 2027-01-15 5.5 1234 40.5 22.0 0 1800000000",
                             "b.example 2027-01-15 - - - 22.0 0 1800000000",  // 404 skipped
                             "w.example 2027-01-15 2.5 -8 40.5 - - 1800000000",
                         }));
  // Unlike the single Open PageRank batch, Ahrefs and Moz are asked once per domain.
  EXPECT_EQ(fake.server.requests_to(testing::k_ahrefs_path).size(), 3u);
  EXPECT_EQ(fake.server.requests_to(testing::k_moz_path).size(), 3u);
}

TEST_F(SnapshotTest, FailingProvidersLeaveNullsAndWarnWithoutTheirKeys) {
  // Each fake answers 403 with an echo of the request, so anything the request carried could reach
  // the warning text. The last check requires that no SECRET appears in the log.
  const auto fail = [](const FakeRequest& r) { return FakeResponse(403, testing::echo(r)); };
  fake.on_opr([&](const std::vector<std::string>&, const FakeRequest& r) { return fail(r); });
  fake.on_ahrefs([&](const std::string&, const FakeRequest& r) { return fail(r); });
  fake.on_moz([&](const std::string&, const FakeRequest& r) { return fail(r); });
  const auto state = open(fake.settings());
  ::testing::internal::CaptureStderr();
  {
    testing::FixedClock clock(k_day1);
    // Provider failures do not stop the run: all three rows are still written, with NULL provider
    // values and the link counts intact.
    EXPECT_EQ(snapshot_authority(state, std::nullopt), 3u);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(state), (std::vector<std::string>{
                             "a.example 2027-01-15 - - - - 0 1800000000",
                             "b.example 2027-01-15 - - - - 0 1800000000",
                             "w.example 2027-01-15 - - - - - 1800000000",
                         }));
  EXPECT_TRUE(logged(log, "open pagerank failed", {"kestrune::authority", "upstream 403: GET"}))
      << log;
  for (const char* domain : {"a.example", "b.example", "w.example"}) {
    EXPECT_TRUE(logged(log, "ahrefs failed", {"kestrune::authority", domain, "upstream 403"}))
        << log;
    EXPECT_TRUE(logged(log, "moz failed", {"kestrune::authority", domain, "upstream 403"})) << log;
  }
  // One line per warning: 1 for the failed batch plus 3 each for Ahrefs and Moz gives 7.
  std::size_t lines = 0;
  for (char c : log) lines += c == '\n';
  EXPECT_EQ(lines, 7u) << "one warning for Open PageRank, one per domain for Ahrefs and Moz";
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

TEST_F(SnapshotTest, AFailingSecondBatchDropsTheOpenPageRankValuesOfTheFirst) {
  const auto state = open(fake.settings(true, false, false));
  {
    auto conn = state.db->acquire();
    // Adding 150 watched domains makes 153 tracked ones, which the provider is asked about in two
    // batches.
    for (int i = 0; i < 150; ++i)
      conn->execute("INSERT INTO watched_domains (domain, created_at) VALUES (?, 0)",
                    fmt::format("x{:03}.example", i));
  }
  fake.on_opr([](const std::vector<std::string>& domains, const FakeRequest&) {
    // Any batch under 100 domains fails, so the first batch succeeds and the rest fails. The
    // counts below show that the first batch's values are dropped as well, while all 153 rows are
    // still written with NULL opr and opr_rank.
    if (domains.size() < 100) return FakeResponse(502, "bad gateway");
    return FakeResponse::json(testing::opr_answer(domains));
  });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(snapshot_authority(state, std::nullopt), 153u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged(log, "open pagerank failed", {"upstream 502: bad gateway"})) << log;
  EXPECT_EQ(fake.opr_batches().size(), 2u);
  auto conn = state.db->acquire();
  auto st = conn->prepare("SELECT COUNT(*), COUNT(opr), COUNT(opr_rank) FROM authority_history");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 153);
  EXPECT_EQ(st.get_int64(1), 0);
  EXPECT_EQ(st.get_int64(2), 0);
}

TEST_F(SnapshotTest, OneRowPerDomainAndDayTheLaterSnapshotOfADayWinning) {
  const auto state = open(fake.settings(false, true, false));
  {
    testing::FixedClock clock(k_day1);
    // The first snapshot writes the day's rows with the fake's default Ahrefs answers.
    snapshot_authority(state, std::nullopt);
  }
  // Later the same day Ahrefs fails: the day's values are replaced, NULL included.
  fake.on_ahrefs([](const std::string& domain, const FakeRequest&) {
    if (domain == "w.example") return FakeResponse(500, "down");
    return FakeResponse::json(R"({"domain_rating": {"domain_rating": 43}})");
  });
  ::testing::internal::CaptureStderr();
  {
    testing::FixedClock clock(k_day1 + 3600);
    // An hour later on the same day, each row of that day is replaced. checked_at moves to the
    // later time, and w.example's Ahrefs value becomes NULL after its 500.
    snapshot_authority(state, std::nullopt);
  }
  {
    testing::FixedClock clock(k_day2);
    // A single domain given as a URL is normalized to w.example, and only that domain gets a row
    // for the next day.
    snapshot_authority(state, "HTTPS://WWW.W.example/");
  }
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(rows(state), (std::vector<std::string>{
                             "a.example 2027-01-15 - - 43.0 - 0 1800003600",
                             "b.example 2027-01-15 - - 43.0 - 0 1800003600",
                             "w.example 2027-01-15 - - - - - 1800003600",
                             "w.example 2027-01-16 - - - - - 1800086400",
                         }));
}

TEST_F(SnapshotTest, ASingleDomainIsSnapshottedUnderItsNormalForm) {
  const auto state = open(fake.settings(true, false, false));
  testing::FixedClock clock(k_day1);
  // Leading spaces, scheme, www and case are dropped. The domain need not be tracked: it is the
  // only one asked for, and with no site behind it, its ref_domains is NULL.
  EXPECT_EQ(snapshot_authority(state, "  HTTPS://www.Elsewhere.example/"), 1u);
  EXPECT_EQ(rows(state),
            std::vector<std::string>{"elsewhere.example 2027-01-15 4.5 1000 - - - 1800000000"});
  EXPECT_EQ(fake.opr_batches(), std::vector<std::vector<std::string>>{{"elsewhere.example"}});
}

TEST_F(SnapshotTest, NothingTrackedAsksAndWritesNothing) {
  // Opened directly instead of through open(), so nothing is seeded and nothing is tracked.
  const auto state = app::open_state(fake.settings(), dir.file("empty.sqlite"));
  EXPECT_EQ(snapshot_authority(state, std::nullopt), 0u);
  EXPECT_EQ(fake.server.request_count(), 0u);
  EXPECT_TRUE(rows(state).empty());
}

TEST_F(SnapshotTest, RefDomainsCountsDistinctDirectoryDomainsWithAFoundLink) {
  const auto state = open(fake.settings(false, false, false));
  // Site 1 reaches one.example twice and two.example once. It also has three.example through a
  // lost listing with link_found 0, an empty domain, and four.example with link_found NULL. Only
  // the first two domains count, giving 2, and site 2's single found link gives 1.
  state.db->acquire()->exec(R"(
    INSERT INTO directories (id, key, name, url, domain, category, cost, link, source, created_at)
      VALUES (1001, 'k1', 'n', 'u', 'one.example', 'c', 'free', 'dofollow', 'custom', 0),
             (1002, 'k2', 'n', 'u', 'one.example', 'c', 'free', 'dofollow', 'custom', 0),
             (1003, 'k3', 'n', 'u', 'two.example', 'c', 'free', 'dofollow', 'custom', 0),
             (1004, 'k4', 'n', 'u', 'three.example', 'c', 'free', 'dofollow', 'custom', 0),
             (1005, 'k5', 'n', 'u', '', 'c', 'free', 'dofollow', 'custom', 0),
             (1006, 'k6', 'n', 'u', 'four.example', 'c', 'free', 'dofollow', 'custom', 0);
    INSERT INTO listings (site_id, directory_id, status, link_found, updated_at) VALUES
      (1, 1001, 'live', 1, 0), (1, 1002, 'live', 1, 0),  -- one domain, counted once
      (1, 1003, 'live', 1, 0),
      (1, 1004, 'lost', 0, 0), (1, 1005, 'live', 1, 0),  -- no link; no domain
      (1, 1006, 'submitted', NULL, 0),
      (2, 1004, 'live', 1, 0);
  )");
  // The site lookup ignores case. A domain that is not a site answers nullopt rather than 0.
  EXPECT_EQ(site_ref_domains(*state.db, "A.example"), 2);
  EXPECT_EQ(site_ref_domains(*state.db, "b.example"), 1);
  EXPECT_EQ(site_ref_domains(*state.db, "w.example"), std::nullopt);
  testing::FixedClock clock(k_day1);
  snapshot_authority(state, std::nullopt);
  EXPECT_EQ(rows(state)[0], "a.example 2027-01-15 - - - - 2 1800000000");
}

TEST_F(SnapshotTest, AFailingCountEndsTheRunBeforeAnyRowIsWritten) {
  const auto state = open(fake.settings(false, false, false));
  // With listings gone the count query fails and the DbError escapes, yet no row exists, so every
  // count is taken before the first write.
  state.db->acquire()->exec("DROP TABLE listings");
  EXPECT_THROW(snapshot_authority(state, std::nullopt), core::DbError);
  EXPECT_TRUE(rows(state).empty());
}

TEST(TrackedDomains, SitesAndWatchedDomainsOnceInByteOrder) {
  testing::TempDir dir;
  const auto state = app::open_state(core::Settings{}, dir.file("seo.sqlite"));
  state.db->acquire()->exec(R"(
    INSERT INTO sites (domain, created_at) VALUES ('b.example', 0), ('Z.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('b.example', 0), ('a.example', 0);
  )");
  // Domains found in both tables appear once, kept as stored without lower-casing, and are sorted
  // by bytes, so "Z.example" comes before "a.example".
  EXPECT_EQ(tracked_domains(*state.db),
            (std::vector<std::string>{"Z.example", "a.example", "b.example"}));
}

}  // namespace
}  // namespace kestrune::authority
