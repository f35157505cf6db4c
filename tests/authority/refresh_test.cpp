// The Open PageRank refresh of directory and site domains: what is asked, what is stored, and what
// a failing batch leaves behind.
#include "authority/refresh.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "db/pool.hpp"
#include "support/errors.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::authority {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using testing::FakeProviders;

// fake and dir come before state, so both exist when state's initializer asks for settings and a
// file path. with_key passes through to the fake's settings, and its default lets
// RefreshWithoutKeyTest pass false.
class RefreshTest : public ::testing::Test {
 protected:
  explicit RefreshTest(bool with_key = true)
      : state(app::open_state(fake.settings(with_key), dir.file("seo.sqlite"))) {
    // Start from no directories at all; each test adds the ones it needs.
    exec("DELETE FROM directories");
  }
  void exec(const std::string& sql) { state.db->acquire()->exec(sql); }
  // "domain score rank" of every stored row, by domain.
  std::vector<std::string> stored() {
    std::vector<std::string> rows;
    auto conn = state.db->acquire();
    // IFNULL shows NULL as "-". A score written as 2 reads back as "2.0", while a rank reads back
    // without a point.
    auto st = conn->prepare(
        "SELECT domain || ' ' || IFNULL(score, '-') || ' ' || IFNULL(rank, '-') FROM authority "
        "ORDER BY domain");
    while (st.step()) rows.push_back(st.get_text(0));
    return rows;
  }
  // Adds n directories keyed k0, k1, … with domains from d000.example on; every other column gets
  // a fixed value.
  void add_directories(int n) {
    auto conn = state.db->acquire();
    for (int i = 0; i < n; ++i)
      conn->execute(
          "INSERT INTO directories (key, name, url, domain, category, cost, link, source, "
          "created_at) VALUES (?, 'n', 'u', ?, 'c', 'free', 'dofollow', 'custom', 0)",
          fmt::format("k{}", i), fmt::format("d{:03}.example", i));
  }

  FakeProviders fake;
  testing::TempDir dir;
  core::AppState state;
};

// The 248 directory domains plus site.example and zz.example make 250 unique domains. The empty
// domain is skipped, and the twin's d000 and the site d001 repeat directory domains, so they are
// asked only once. Index 48 of the third batch is position 200 + 48 = 248 counting from zero,
// right after d000 to d247. The fake's default answer scores each domain 4.5 with rank 1000.
TEST_F(RefreshTest, ScoresEveryDirectoryAndSiteDomainAHundredAtATime) {
  add_directories(248);
  exec(R"(
    INSERT INTO directories (key, name, url, domain, category, cost, link, source, created_at)
      VALUES ('empty', 'n', 'u', '', 'c', 'free', 'dofollow', 'custom', 0),
             ('twin', 'n', 'u', 'd000.example', 'c', 'free', 'dofollow', 'custom', 0);
    INSERT INTO sites (domain, created_at) VALUES ('site.example', 0), ('d001.example', 0),
                                                  ('zz.example', 0);
  )");
  EXPECT_EQ(refresh_directory_authority(state), 250u);

  const auto batches = fake.opr_batches();
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0].size(), 100u);
  EXPECT_EQ(batches[1].size(), 100u);
  EXPECT_EQ(batches[2].size(), 50u);
  EXPECT_EQ(batches[0][0], "d000.example");
  EXPECT_EQ(batches[2][48], "site.example") << "in the order of the query, each domain once";
  EXPECT_EQ(batches[2][49], "zz.example");
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 250u);
  EXPECT_EQ(rows[0], "d000.example 4.5 1000");
}

// c.example already holds 9 and 9, and its answer entry has neither, so both become NULL. The
// first b.example entry, with a boolean score and a fractional rank, is written in Refresh mode
// and then overwritten by the second one. The entry without a domain and the bare 17 are skipped.
TEST_F(RefreshTest, StoresEachAnswerEntryUnderItsNormalisedDomain) {
  exec("INSERT INTO sites (domain, created_at) VALUES ('a.example', 0)");
  exec("INSERT INTO authority (domain, score, rank, checked_at) VALUES ('c.example', 9, 9, 1)");
  fake.on_opr([](const std::vector<std::string>&, const FakeRequest&) {
    return FakeResponse::json(R"({"response": [
      {"domain": "HTTPS://WWW.A.example/", "page_rank_decimal": "3.25", "rank": "+7"},
      {"domain": "b.example", "page_rank_decimal": true, "rank": 12.5, "status_code": 404},
      {"domain": "b.example", "page_rank_decimal": 2, "rank": "-3"},
      {"domain": "c.example"},
      {"domain": "opr-key-\u0053ECRET1.example", "page_rank_decimal": 1},
      {"page_rank_decimal": 5}, 17
    ]})");
  });
  EXPECT_EQ(refresh_directory_authority(state), 5u) << "the repeated b.example counts twice";
  EXPECT_EQ(stored(), (std::vector<std::string>{
                          "a.example 3.25 7",
                          "b.example 2.0 -3",  // the later entry wins
                          "c.example - -",     // not asked, stored all the same; NULL overwrites
                          "opr-key-secret1.example 1.0 -",  // an answer is data, read as sent
                      }));
}

// The key is kept out of error texts only: however short, it never changes what a successful
// answer says (a key "k" must not turn "rank" into "ran[redacted]" and lose every rank).
TEST_F(RefreshTest, AShortKeyLeavesTheAnswerWhole) {
  // Settings sit behind a pointer to const, so the test copies them, sets a one-letter key and
  // swaps in a new pointer.
  core::Settings settings = *state.settings;
  settings.openpagerank_key = "k";
  state.settings = std::make_shared<const core::Settings>(std::move(settings));
  exec("INSERT INTO sites (domain, created_at) VALUES ('k.example', 0)");
  fake.on_opr([](const std::vector<std::string>& domains, const FakeRequest&) {
    return FakeResponse::json(testing::opr_answer(domains));
  });
  // No '-' in the row means the answer's "rank" member, which contains the key letter, was still
  // read.
  EXPECT_EQ(refresh_directory_authority(state), 1u);
  const auto rows = stored();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("k.example ")) << rows[0];
  EXPECT_EQ(rows[0].find('-'), std::string::npos) << "score and rank both read: " << rows[0];

  // Error text is where the key is masked: every "k" in "bad key k" becomes [redacted], giving the
  // text checked below.
  fake.on_opr([](const std::vector<std::string>&, const FakeRequest&) {
    return FakeResponse(403, "bad key k");
  });
  const auto e = support::app_error_of([&] { refresh_directory_authority(state); });
  EXPECT_EQ(e.text(), "upstream 403: bad [redacted]ey [redacted]");
}

// With no directories and no sites, the refresh returns 0 without sending anything.
TEST_F(RefreshTest, NothingToScoreSendsNothing) {
  EXPECT_EQ(refresh_directory_authority(state), 0u);
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// 201 directories go out as 100, 100 and 1. The first answer lacks "response" and the second has
// it null. Neither writes a row nor stops the run, so only the third batch stores d200.example and
// the count is 1.
TEST_F(RefreshTest, AnEmptyAnswerWritesNothingAndTheNextBatchFollows) {
  add_directories(201);
  int call = 0;
  fake.on_opr([&call](const std::vector<std::string>& domains, const FakeRequest&) {
    ++call;
    if (call == 1) return FakeResponse::json("{}");
    if (call == 2) return FakeResponse::json(R"({"response": null})");
    return FakeResponse::json(testing::opr_answer(domains));
  });
  EXPECT_EQ(refresh_directory_authority(state), 1u);
  EXPECT_EQ(stored(), std::vector<std::string>{"d200.example 4.5 1000"});
}

// The second batch, which starts at d100, fails with 500 and the request echoed into its body. The
// first batch's 100 rows stay stored and no third request follows. The error keeps the echoed path
// and query but not the key.
TEST_F(RefreshTest, AFailingBatchKeepsTheEarlierBatchesAndStopsTheRun) {
  add_directories(250);
  fake.on_opr([](const std::vector<std::string>& domains, const FakeRequest& r) {
    if (domains.front() == "d100.example")
      return FakeResponse(500, "backend down " + testing::echo(r));
    return FakeResponse::json(testing::opr_answer(domains));
  });
  const auto error = support::app_error_of([&] { refresh_directory_authority(state); });
  EXPECT_TRUE(error.text().starts_with("upstream 500: backend down GET /opr/getPageRank?"))
      << error.text();
  EXPECT_EQ(error.text().find(testing::k_opr_key), std::string::npos) << error.text();
  EXPECT_EQ(fake.opr_batches().size(), 2u) << "no third request";
  EXPECT_EQ(stored().size(), 100u);
}

// The status is 200, so the failure comes from parsing the body, not from the status.
TEST_F(RefreshTest, AnAnswerThatIsNoJsonIsInvalid) {
  add_directories(1);
  fake.on_opr([](const std::vector<std::string>&, const FakeRequest&) {
    return FakeResponse(200, "<html>");
  });
  const auto error = support::app_error_of([&] { refresh_directory_authority(state); });
  EXPECT_EQ(error.kind(), core::AppError::Kind::Invalid);
  EXPECT_TRUE(error.text().starts_with("invalid JSON from upstream: ")) << error.text();
}

class RefreshWithoutKeyTest : public RefreshTest {
 protected:
  RefreshWithoutKeyTest() : RefreshTest(false) {}
};

// The Invalid error naming the variable, with no request sent, shows that the key is checked
// before the domain query runs.
TEST_F(RefreshWithoutKeyTest, FailsBeforeReadingOrSending) {
  // Without the table the domain query would fail with a database error instead.
  exec("DROP TABLE listings; DROP TABLE directories");
  const auto error = support::app_error_of([&] { refresh_directory_authority(state); });
  EXPECT_EQ(error.kind(), core::AppError::Kind::Invalid);
  EXPECT_EQ(error.text(), "no Open PageRank key configured (SEO_OPENPAGERANK_KEY)");
  EXPECT_EQ(fake.server.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::authority
