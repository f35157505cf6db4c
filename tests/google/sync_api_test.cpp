// End to end through the real admin server and a fake Google: connect, sync in the background,
// follow it, read the quick wins; the sync routes' refusals; and the progress of a deleted site's
// sync, which a later site with the same id sees until a sync of its own replaces it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "google/fake_google.hpp"
#include "support/run_process.hpp"
#include "test_paths.hpp"

namespace kestrune::google {
namespace {

using nlohmann::json;
using support::FakeResponse;
using testing::FakeGoogle;
using testing::FakeRow;
using testing::QueryCall;
using testing::rows_answer;
using testing::TestServer;

constexpr std::int64_t k_now = 1'773'100'800 + 3600;  // 2026-03-10T01:00:00Z; yesterday 2026-03-09

// Quick wins of the rows below over the 28 days ending 2026-03-09, worked out by hand:
// /widgets pairs at 12.34 (100 impressions, 3 clicks: 10 % would give 10, so 7.0 more) and 8 (50,
// 1: 4.0 more); /widgets as a page sits at (1234 + 400) / 150 = 10.9, too low for the CTR list;
// /shop at 3.4 expects 0.10 and gets 49 / 1000 = 0.049, missing 100 - 49 = 51 clicks. The row of
// 2026-02-07 belongs to the previous period (2026-01-13 to 2026-02-09), the filler of 2024-11-15
// to neither.
const std::vector<FakeRow> k_rows = {
    {"2026-03-09", "blue widgets", "https://example.com/widgets", 3, 100, 12.34},
    {"2026-03-08", "cheap widgets", "https://example.com/widgets", 1, 50, 8},
    {"2026-03-09", "widget shop", "https://example.com/shop", 49, 1000, 3.4},
    {"2026-02-07", "blue widgets", "https://example.com/widgets", 2, 40, 15},
};
constexpr const char* k_expected_wins =
    R"({"start_date":"2026-02-10","end_date":"2026-03-09",)"
    R"("totals":{"clicks":53,"impressions":1150,"queries":3,"pages":2},)"
    R"("previous":{"clicks":2,"impressions":40,"queries":1,"pages":1},)"
    R"("striking_distance":[{"query":"blue widgets","page":"https://example.com/widgets",)"
    R"("clicks":3,"impressions":100,"position":12.3,"potential_clicks":7.0},)"
    R"({"query":"cheap widgets","page":"https://example.com/widgets","clicks":1,)"
    R"("impressions":50,"position":8.0,"potential_clicks":4.0}],)"
    R"("low_ctr_pages":[{"page":"https://example.com/shop","clicks":49,"impressions":1000,)"
    R"("ctr":0.049,"position":3.4,"expected_ctr":0.1,"missed_clicks":51.0,)"
    R"("top_queries":["widget shop"]}]})";

void set_clock(std::int64_t now) {
  core::set_clock_for_tests(
      [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
}

// Holds the fake's answers until it is opened (or 20 s have passed).
class Gate {
 public:
  void wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::seconds(20), [&] { return m_open; });
  }
  void open() {
    {
      std::lock_guard lock(m_mutex);
      m_open = true;
    }
    m_cv.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

class SyncApiTest : public ::testing::Test {
 protected:
  SyncApiTest() {
    set_clock(k_now);
    server = std::make_unique<TestServer>(fake.settings());
    EXPECT_EQ(server->json("POST", "/api/sites", R"({"domain":"example.com"})").status, 201);
  }
  ~SyncApiTest() override {
    server.reset();
    core::set_clock_for_tests({});
  }

  void set_property() {
    const auto r = server->json("PATCH", "/api/sites/example.com",
                                R"({"gsc_property":"sc-domain:example.com"})");
    EXPECT_EQ(r.status, 200) << r.body;
  }
  void connect() {
    const std::string url = json::parse(server->request("GET", "/api/google/auth-url").body)["url"];
    const auto r = server->request(
        "GET", "/oauth/google/callback?code=c&state=" + url.substr(url.rfind("state=") + 6), {},
        {});
    EXPECT_EQ(r.status, 200) << r.body;
  }
  json status() {
    return json::parse(server->request("GET", "/api/sites/example.com/gsc/sync").body);
  }
  // Polls the sync status until `done` holds (at most 30 s).
  json wait_for(const std::function<bool(const json&)>& done) {
    for (int i = 0; i < 3000; ++i) {
      auto s = status();
      if (done(s)) return s;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "sync status never reached: " << status().dump();
    return status();
  }
  // Waits for the background sync by draining the task pool; it has then written its gsc_syncs
  // row, the `n`th.
  json wait_finished(std::int64_t n) {
    server->state().tasks->drain();
    EXPECT_EQ(sync_rows(), n);
    return status();
  }
  std::int64_t sync_rows() {
    auto conn = server->state().db->acquire();
    auto st = conn->prepare("SELECT COUNT(*) FROM gsc_syncs");
    st.step();
    return st.get_int64(0);
  }
  std::int64_t stored_rows() {
    auto conn = server->state().db->acquire();
    auto st = conn->prepare("SELECT COUNT(*) FROM gsc_rows");
    st.step();
    return st.get_int64(0);
  }

  FakeGoogle fake;
  std::unique_ptr<TestServer> server;
};

TEST_F(SyncApiTest, ConnectSyncFollowAndReadTheWins) {
  set_property();
  connect();
  fake.set_answer([](const QueryCall& call) {
    if (call.start_date == "2024-11-15") {
      std::vector<FakeRow> filler;
      if (call.start_row == 0) {
        for (int i = 0; i < 25'000; ++i)
          filler.push_back(
              {"2024-11-15", "old " + std::to_string(i), "https://example.com/old", 0, 1, 40});
      }
      return FakeResponse::json(rows_answer(filler));
    }
    std::vector<FakeRow> rows;
    for (const auto& r : k_rows)
      if (r.date >= call.start_date && r.date <= call.end_date) rows.push_back(r);
    return FakeResponse::json(rows_answer(rows));
  });

  const auto started = server->request("POST", "/api/sites/example.com/gsc/sync");
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, R"({"days":480,"status":"started"})");  // no rows yet: the longest window
  const auto done = wait_finished(1);
  EXPECT_EQ(done.dump(),
            R"({"last_sync":{"end_date":"2026-03-09","error":null,"ran_at":1773104400,)"
            R"("rows":25004,"start_date":"2024-11-15"},"progress":{"chunks_done":16,)"
            R"("chunks_total":16,"current":null,"end_date":"2026-03-09","error":null,)"
            R"("finished_at":1773104400,"rows":25004,"running":false,"start_date":"2024-11-15",)"
            R"("started_at":1773104400}})");

  const auto calls = fake.query_calls();
  ASSERT_EQ(calls.size(), 17u);  // 16 chunks, the first one paged once
  EXPECT_EQ(calls[0].start_row, 0u);
  EXPECT_EQ(calls[1].start_row, 25'000u);
  EXPECT_EQ(calls[1].start_date, "2024-11-15");
  EXPECT_EQ(calls[1].end_date, "2024-12-14");
  EXPECT_EQ(calls[16].start_date, "2026-02-08");
  EXPECT_EQ(calls[16].end_date, "2026-03-09");
  for (const auto& r : fake.server.requests_to(testing::k_query_path))
    EXPECT_EQ(*r.header("authorization"), std::string("Bearer ") + testing::k_access_token);
  // The code exchange was the one token request: its access token served the whole sync.
  EXPECT_EQ(fake.server.requests_to("/token").size(), 1u);
  EXPECT_EQ(stored_rows(), 25'004);

  const auto wins = server->request("GET", "/api/sites/example.com/wins");
  EXPECT_EQ(wins.status, 200);
  EXPECT_EQ(wins.body, k_expected_wins);

  // The `wins` command prints the same report as pretty JSON.
  testing::ProcessOptions options;
  options.args = {"--db", server->db_path(), "wins", "example.com"};
  options.env = testing::clean_environment();
  const auto cli = testing::run_process(KESTRUNE_BINARY, options);
  EXPECT_EQ(cli.status, 0) << cli.err;
  EXPECT_EQ(cli.out, nlohmann::ordered_json::parse(k_expected_wins).dump(2) + "\n");

  // With rows stored, a sync without `days` fetches 28 days.
  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync").body,
            R"({"days":28,"status":"started"})");
  EXPECT_EQ(wait_finished(2)["progress"]["chunks_total"], 1);
}

TEST_F(SyncApiTest, ASecondStartWhileOneRunsIsRefusedAndAFailedChunkChangesNothing) {
  set_property();
  connect();
  {
    auto conn = server->state().db->acquire();
    conn->execute(
        "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES "
        "(1, '2026-03-01', 'q', 'https://example.com/', 1, 2, 3)");
  }
  Gate gate;
  fake.set_answer([&](const QueryCall& call) {
    if (call.start_date == "2025-10-11") gate.wait();
    if (call.start_date == "2025-12-10") return FakeResponse(500, "boom");
    return FakeResponse::json(
        rows_answer({{call.start_date, "q", "https://example.com/", 1, 1, 1}}));
  });

  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync?days=150").body,
            R"({"days":150,"status":"started"})");
  const auto running = wait_for([](const json& s) {
    return s["progress"].is_object() && s["progress"]["current"] == "2025-10-11";
  });
  EXPECT_EQ(running["progress"]["running"], true);
  EXPECT_EQ(running["progress"]["chunks_done"], 0);
  EXPECT_TRUE(running["progress"]["finished_at"].is_null());
  EXPECT_TRUE(running["last_sync"].is_null());
  const auto second = server->request("POST", "/api/sites/example.com/gsc/sync");
  EXPECT_EQ(second.status, 422);
  EXPECT_EQ(second.body, R"({"error":"a sync is already running for this site"})");
  gate.open();

  const auto failed = wait_finished(1);
  EXPECT_EQ(failed["progress"]["error"], "upstream 500: boom");
  EXPECT_EQ(failed["progress"]["chunks_done"], 2);
  EXPECT_EQ(failed["progress"]["rows"], 2);
  EXPECT_EQ(failed["last_sync"].dump(),
            R"({"end_date":"2026-03-09","error":"upstream 500: boom","ran_at":1773104400,)"
            R"("rows":0,"start_date":"2025-10-11"})");
  EXPECT_EQ(stored_rows(), 1);
  EXPECT_EQ(fake.query_calls().size(), 3u);

  // Finished: a new start is accepted again (days 0 fetches yesterday only).
  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync?days=0").body,
            R"({"days":0,"status":"started"})");
  const auto again = wait_finished(2);
  EXPECT_EQ(again["progress"]["chunks_total"], 1);
  EXPECT_TRUE(again["progress"]["error"].is_null());
}

TEST_F(SyncApiTest, ALaterSiteWithTheIdOfADeletedSiteSeesItsSyncUntilItsOwnReplacesIt) {
  set_property();
  connect();
  Gate gate;
  fake.set_answer([&](const QueryCall& call) {
    gate.wait();
    return FakeResponse::json(
        rows_answer({{call.start_date, "q", "https://example.com/", 1, 1, 1}}));
  });
  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync?days=0").status, 202);
  const auto old_sync = wait_for([](const json& s) {
    return s["progress"].is_object() && s["progress"]["current"] == "2026-03-09";
  });

  // The last site goes while its sync waits on Google; the next site registered (a second later)
  // receives its id.
  EXPECT_EQ(server->request("DELETE", "/api/sites/example.com").status, 204);
  set_clock(k_now + 1);
  const auto added = server->json("POST", "/api/sites", R"({"domain":"example.com"})");
  EXPECT_EQ(json::parse(added.body)["id"], 1);
  set_property();
  EXPECT_EQ(status(), old_sync);
  const auto refused = server->request("POST", "/api/sites/example.com/gsc/sync?days=0");
  EXPECT_EQ(refused.status, 422);
  EXPECT_EQ(refused.body, R"({"error":"a sync is already running for this site"})");

  gate.open();
  server->state().tasks->drain();
  const auto ended = status();
  EXPECT_EQ(ended["progress"]["running"], false);
  EXPECT_EQ(ended["progress"]["error"], "the site was deleted during the run");
  EXPECT_EQ(ended["progress"]["started_at"], k_now);
  EXPECT_TRUE(ended["last_sync"].is_null());
  EXPECT_EQ(stored_rows(), 0);  // nothing of the old sync under the later site

  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync?days=0").status, 202);
  const auto own = wait_finished(1);
  EXPECT_EQ(own["progress"]["started_at"], k_now + 1);
  EXPECT_TRUE(own["progress"]["error"].is_null());
  EXPECT_EQ(own["last_sync"]["rows"], 1);
  EXPECT_EQ(stored_rows(), 1);
}

TEST_F(SyncApiTest, StartRefusals) {
  struct {
    std::string target;
    int status;
    std::string body;
  } cases[] = {
      {"/api/sites/nope.com/gsc/sync", 404, R"({"error":"site not found"})"},
      {"/api/sites/example.com/gsc/sync?days=-1", 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"/api/sites/example.com/gsc/sync?days=4294967296", 400,
       "Failed to deserialize query string: number too large to fit in target type"},
      {"/api/sites/example.com/gsc/sync", 422,
       R"({"error":"set the site's Search Console property first"})"},
  };
  for (const auto& c : cases) {
    const auto r = server->request("POST", c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
  set_property();
  const auto r = server->request("POST", "/api/sites/example.com/gsc/sync");
  EXPECT_EQ(r.body, R"({"error":"connect Google first"})");
  EXPECT_EQ(server->request("POST", "/api/sites/example.com/gsc/sync", {}, {}).status, 401);
  EXPECT_EQ(status().dump(), R"({"last_sync":null,"progress":null})");
  EXPECT_EQ(fake.server.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::google
