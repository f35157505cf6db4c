// The Search Console sync against a fake Google: chunks, paging, the one-transaction rewrite of
// the window, failures that change nothing, and its gsc_syncs and registry records.
#include "google/sync.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "core/run_registry.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "google/fake_google.hpp"
#include "gsc/last_sync.hpp"
#include "support/errors.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::google {
namespace {

using support::FakeResponse;
using testing::FakeGoogle;
using testing::FakeRow;
using testing::QueryCall;
using testing::rows_answer;

constexpr std::int64_t k_sync_now =
    1'773'100'800 + 3600;  // 2026-03-10T01:00:00Z; yesterday 2026-03-09

// A stored row as text, for comparing whole tables.
using Stored = std::vector<std::string>;

class SyncTest : public ::testing::Test {
 protected:
  // The clock is fixed before the state opens, so every time the sync reads, including ran_at and
  // finished_at, is k_sync_now. Windows end on 2026-03-09, and a window of d days covers d days up
  // to it: 60 days runs from 2026-01-09.
  SyncTest() {
    core::set_clock_for_tests(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(k_sync_now)); });
    // The state takes its settings from the fake, so the sync's token and query requests land on
    // fake.server, where the tests count them.
    state = app::open_state(fake.settings(), dir.file("seo.sqlite"));
    // Without a stored refresh token the sync could not get an access token. Each test that
    // reaches Google expects exactly one /token request made with it.
    db::kv_set(*state.db, "google:refresh_token", testing::k_refresh_token);
    auto conn = state.db->acquire();
    conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES (?, ?, 0)",
                  "example.com", testing::k_property);
    // The site is read back for its id, which keys both its gsc_rows and its entry in the run
    // registry.
    site = *db::get_site(*state.db, "example.com");
  }
  // The clock is reset so the fixed time does not leak into later tests.
  ~SyncTest() override { core::set_clock_for_tests({}); }

  // Writes rows straight into gsc_rows under this site, without a sync, so a test can see which of
  // them a sync replaces and which it keeps.
  void store(const std::vector<FakeRow>& rows) {
    auto conn = state.db->acquire();
    for (const auto& r : rows) {
      conn->execute(
          "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          site.id, r.date, r.query, r.page, r.clicks, r.impressions, r.position);
    }
  }
  // Reads the whole table in date, query and page order so that two reads compare element by
  // element. Position goes through std::to_string, so 2 reads back as "2.000000".
  std::vector<Stored> stored() {
    std::vector<Stored> out;
    auto conn = state.db->acquire();
    auto st = conn->prepare(
        "SELECT date, query, page, clicks, impressions, position FROM gsc_rows ORDER BY date, "
        "query, page");
    while (st.step()) {
      out.push_back({st.get_text(0), st.get_text(1), st.get_text(2),
                     std::to_string(st.get_int64(3)), std::to_string(st.get_int64(4)),
                     std::to_string(st.get_double(5))});
    }
    return out;
  }
  // Reads gsc_syncs in id order, with a NULL error shown as the text "NULL".
  std::vector<Stored> syncs() {
    std::vector<Stored> out;
    auto conn = state.db->acquire();
    auto st = conn->prepare(
        "SELECT ran_at, start_date, end_date, rows, COALESCE(error, 'NULL') FROM gsc_syncs ORDER "
        "BY id");
    while (st.step()) {
      out.push_back({std::to_string(st.get_int64(0)), st.get_text(1), st.get_text(2),
                     std::to_string(st.get_int64(3)), st.get_text(4)});
    }
    return out;
  }

  // The order of declaration matters: dir and fake are built before the constructor body opens the
  // state on them, and they are destroyed only after state.
  testing::TempDir dir;
  FakeGoogle fake;
  core::AppState state;
  db::Site site;
};

// `n` distinct rows of one day.
std::vector<FakeRow> filler(std::size_t n, const std::string& date) {
  // Rows differ only in their query, q0 to q(n-1), so none of them share a key.
  std::vector<FakeRow> rows(n);
  for (std::size_t i = 0; i < n; ++i)
    rows[i] = {date, "q" + std::to_string(i), "https://p", 0, 1, 9};
  return rows;
}

// 60 days gives two 30-day chunks. The first answer holds exactly 25 000 rows, the rowLimit, so
// the sync asks for the next page at startRow 25 000. That page has two rows, fewer than the
// limit, so the sync moves on to the second chunk.
TEST_F(SyncTest, FetchesEachChunkPageByPageWithOneTokenAndRewritesTheWindow) {
  // Stored before: one row inside the 60-day window (replaced), one before it (kept).
  store(
      {{"2026-01-20", "old", "https://o", 1, 1, 1}, {"2025-12-01", "kept", "https://k", 2, 2, 2}});
  fake.set_answer([](const QueryCall& call) {
    if (call.start_date == "2026-01-09" && call.start_row == 0)
      return FakeResponse::json(rows_answer(filler(25'000, "2026-01-09")));
    if (call.start_date == "2026-01-09" && call.start_row == 25'000)
      return FakeResponse::json(rows_answer({{"2026-01-10", "a", "https://a", 3, 30, 4.5},
                                             {"2026-01-10", "a", "https://a", 5, 50, 5.5}}));
    return FakeResponse::json(rows_answer({{"2026-03-09", "b", "https://b", 7, 70, 1.25}}));
  });

  // The count covers every fetched row, duplicates included: 25 000 + 2 + 1 = 25 003.
  EXPECT_EQ(sync_site(state, site, 60), 25'003u);

  const auto requests = fake.server.requests_to(testing::k_query_path);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(*requests[0].header("authorization"), std::string("Bearer ") + testing::k_access_token);
  EXPECT_EQ(*requests[0].header("content-type"), "application/json");
  // This is the first chunk, 2026-01-09 to 2026-02-07, which is 30 days. The body's keys are in
  // alphabetical order.
  EXPECT_EQ(requests[0].body,
            R"({"dataState":"all","dimensions":["date","query","page"],"endDate":"2026-02-07",)"
            R"("rowLimit":25000,"startDate":"2026-01-09","startRow":0,"type":"web"})");
  const auto calls = fake.query_calls();
  EXPECT_EQ(calls[1].start_row, 25'000u);
  EXPECT_EQ(calls[2].start_date, "2026-02-08");
  EXPECT_EQ(calls[2].end_date, "2026-03-09");
  EXPECT_EQ(calls[2].start_row, 0u);
  EXPECT_EQ(fake.server.requests_to("/token").size(), 1u);

  const auto rows = stored();
  // The stored rows are the 25 000 fillers, one "a" (the earlier of its two rows was overwritten),
  // "b" and "kept". The "old" row of 2026-01-20 lay inside the window and is gone.
  ASSERT_EQ(rows.size(), 25'000u + 3);  // two rows of one key: the later one stays
  EXPECT_EQ(rows.front(), (Stored{"2025-12-01", "kept", "https://k", "2", "2", "2.000000"}));
  // Index 25 001 comes right after "kept" at 0 and the 25 000 fillers of 2026-01-09 at 1 to 25
  // 000.
  EXPECT_EQ(rows[25'001], (Stored{"2026-01-10", "a", "https://a", "5", "50", "5.500000"}));
  EXPECT_EQ(rows.back(), (Stored{"2026-03-09", "b", "https://b", "7", "70", "1.250000"}));
  // The record's row count is the fetched count, 25003, not the 25 003 rows stored.
  EXPECT_EQ(syncs(), (std::vector<Stored>{{std::to_string(k_sync_now), "2026-01-09", "2026-03-09",
                                           "25003", "NULL"}}));

  // In the registry, done and total count chunks and items counts fetched rows.
  const auto progress = state.runs->get(gsc::sync_run_key(site.id));
  ASSERT_TRUE(progress);
  EXPECT_FALSE(progress->running);
  EXPECT_EQ(progress->done, 2u);
  EXPECT_EQ(progress->total, 2u);
  EXPECT_EQ(progress->items, 25'003u);
  EXPECT_FALSE(progress->current);
  EXPECT_FALSE(progress->error);
  EXPECT_EQ(progress->finished_at, k_sync_now);
}

// 150 days gives five chunks. The third starts on 2025-12-10 and fails after the first two brought
// three rows each. The stored row of 2026-03-01 lies inside the window and must still be there
// afterwards.
TEST_F(SyncTest, AFailingThirdChunkLeavesTheStoredRowsAsTheyWere) {
  store({{"2025-11-01", "a", "https://a", 1, 10, 3}, {"2026-03-01", "b", "https://b", 2, 20, 4}});
  const auto before = stored();
  fake.set_answer([](const QueryCall& call) {
    if (call.start_date == "2025-12-10") return FakeResponse(500, "backend boom");
    return FakeResponse::json(rows_answer(filler(3, call.start_date)));
  });

  // app_error_of runs the call and returns the AppError it throws.
  const auto error = support::app_error_of([&] { sync_site(state, site, 150); });
  EXPECT_EQ(error.text(), "upstream 500: backend boom");
  EXPECT_EQ(fake.query_calls().size(), 3u);  // chunks 4 and 5 are never asked for
  EXPECT_EQ(stored(), before);
  // The record keeps the full window and the error, with 0 rows even though six were fetched.
  EXPECT_EQ(syncs(), (std::vector<Stored>{{std::to_string(k_sync_now), "2025-10-11", "2026-03-09",
                                           "0", "upstream 500: backend boom"}}));
  // The registry, unlike the record, keeps the partial progress: two chunks done and six items.
  const auto progress = state.runs->get(gsc::sync_run_key(site.id));
  EXPECT_FALSE(progress->running);
  EXPECT_EQ(progress->done, 2u);
  EXPECT_EQ(progress->total, 5u);
  EXPECT_EQ(progress->items, 6u);
  EXPECT_EQ(progress->error, "upstream 500: backend boom");
}

// The fake gets no answer set here, and the window's old rows are still deleted. Only the
// 2026-03-07 row, outside the one-day window, survives.
TEST_F(SyncTest, EmptyAnswersStillClearTheWindow) {
  store({{"2026-03-09", "a", "https://a", 1, 10, 3}, {"2026-03-07", "b", "https://b", 1, 1, 1}});
  EXPECT_EQ(sync_site(state, site, 0), 0u);  // 0 days: yesterday only
  EXPECT_EQ(fake.query_calls().size(), 1u);
  EXPECT_EQ(stored().size(), 1u);
  EXPECT_EQ(syncs().at(0),
            (Stored{std::to_string(k_sync_now), "2026-03-09", "2026-03-09", "0", "NULL"}));
}

// Neither refusal may touch the registry or gsc_syncs, nor send any request to Google.
TEST_F(SyncTest, RefusalsChangeNothing) {
  db::Site bare = site;
  bare.gsc_property.reset();
  EXPECT_EQ(support::app_error_of([&] { sync_site(state, bare, 28); }).text(),
            "site has no Search Console property");
  EXPECT_FALSE(state.runs->get(gsc::sync_run_key(site.id)));

  // done = 3 marks the planted run, so the check below can tell that the refused sync did not
  // overwrite its progress.
  core::RunProgress running;
  running.done = 3;
  state.runs->try_start(gsc::sync_run_key(site.id), running);
  EXPECT_EQ(support::app_error_of([&] { sync_site(state, site, 28); }).text(),
            "a sync is already running for this site");
  EXPECT_EQ(state.runs->get(gsc::sync_run_key(site.id))->done, 3u);
  EXPECT_TRUE(syncs().empty());
  EXPECT_EQ(fake.server.request_count(), 0u);
}

// The token endpoint's failure is both thrown and written into the record's error column. Neither
// copy may contain the client secret or the refresh token the request carried.
TEST_F(SyncTest, ATokenFailureIsRecordedWithoutLeakingSecrets) {
  fake.server.on("/token", FakeResponse(401, "unauthorized client"));
  const auto error = support::app_error_of([&] { sync_site(state, site, 1); });
  EXPECT_EQ(error.text(), "upstream 401: unauthorized client");
  EXPECT_EQ(syncs().at(0).at(4), "upstream 401: unauthorized client");
  for (const auto* secret : {testing::k_client_secret, testing::k_refresh_token}) {
    EXPECT_EQ(error.text().find(secret), std::string::npos);
  }
}

TEST(SyncInMemory, NeedsOnlyOneConnectionAndLeavesForeignKeysEnforced) {
  // An in-memory database lives in a single pooled connection: the sync must never hold it while
  // it needs it again (token look-up, write, record).
  FakeGoogle fake([](const QueryCall& call) {
    return FakeResponse::json(rows_answer({{call.end_date, "q", "https://p", 1, 2, 3}}));
  });
  const auto state = app::open_state(fake.settings(), ":memory:");
  db::kv_set(*state.db, "google:refresh_token", "r");
  {
    auto conn = state.db->acquire();
    conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES ('a.com', ?, 0)",
                  testing::k_property);
  }
  // 31 days gives two chunks, 30 days and 1 day. Each answer holds one row, so the result is 2.
  EXPECT_EQ(sync_site(state, *db::get_site(*state.db, "a.com"), 31), 2u);
  auto conn = state.db->acquire();
  auto fk = conn->prepare("PRAGMA foreign_keys");
  ASSERT_TRUE(fk.step());
  EXPECT_EQ(fk.get_int64(0), 1);
  // No site has id 99, so the enforced foreign key rejects the row.
  EXPECT_THROW(conn->execute("INSERT INTO gsc_rows (site_id, date, query, page, clicks, "
                             "impressions, position) VALUES (99, 'd', 'q', 'p', 0, 0, 0)"),
               core::DbError);
}

}  // namespace
}  // namespace kestrune::google
