// The prompt and mention routes over loopback: their statuses and texts, the 100-prompt cap,
// reactivation, and a run started in the background that refuses a second start while it runs.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/run_registry.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "mentions/fake_engine.hpp"
#include "mentions/runs.hpp"
#include "support/log_lines.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using support::FakeResponse;
using testing::TestServer;

// The fixed instant that PromptRoutes installs as the clock, so the created_at of a new prompt is
// this number and the expected JSON texts can spell it out.
constexpr std::int64_t k_now = 1'700'000'000;

// Adds one engine from the fake, named "openai" with model "gpt-test", to token settings. The run
// test later finds both names in the report.
core::Settings settings_with_engine(testing::FakeEngine& fake) {
  auto settings = testing::settings_with_token();
  settings.engines.push_back(fake.engine("openai", "gpt-test"));
  return settings;
}

// Every test gets a fresh server and two sites. The tests use site_id 1 for example.com, the first
// row inserted. Its brand term "Example" is what later makes an engine answer count as a mention.
class MentionsRoutesTest : public ::testing::Test {
 protected:
  // The server is built from `fake`, which is safe only because `fake` is declared before `server`
  // and so is constructed first. Swapping the two member declarations would hand an unconstructed
  // fake to settings_with_engine.
  MentionsRoutesTest() : server(settings_with_engine(fake)) {
    exec(
        "INSERT INTO sites (domain, brand_terms, created_at) VALUES "
        "('example.com', '[\"Example\"]', 1), ('other.com', '[]', 1)");
  }
  // Resets the clock to an empty function, so the fixed clock one test installs does not carry
  // into the next test.
  ~MentionsRoutesTest() override { core::set_clock_for_tests({}); }

  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // Gives the first column of the first row as text. A query with no row and a NULL value both
  // yield "NULL", so the tests compare against that one spelling.
  std::string one(const std::string& sql) {
    auto conn = server.state().db->acquire();
    auto st = conn->prepare(sql);
    if (!st.step() || st.is_null(0)) return "NULL";
    return st.get_text(0);
  }
  // Polls (with a deadline) until `sql` gives `expected`.
  bool wait_for(const std::string& sql, const std::string& expected) {
    // Waits at most 20 seconds, polling every 10 ms. A run that never writes its row makes the
    // caller's ASSERT fail instead of hanging the suite.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (one(sql) != expected) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // One request and its expected status and body, as run in order by run_steps.
  struct Step {
    const char* method;
    std::string target;
    std::optional<std::string> json_body;  // none: no body and no content type
    int status;
    std::string body;  // exact; "*" for any
  };
  // Steps are sent in order, and each step sees the database left by the ones before it. EXPECT
  // rather than ASSERT lets later steps still run after a mismatch, and each failure message names
  // the method and target.
  void run_steps(const std::vector<Step>& steps) {
    for (const auto& s : steps) {
      const auto r = s.json_body ? server.json(s.method, s.target, *s.json_body)
                                 : server.request(s.method, s.target);
      EXPECT_EQ(r.status, s.status) << s.method << " " << s.target << " " << r.body;
      if (s.body != "*") {
        EXPECT_EQ(r.body, s.body) << s.method << " " << s.target;
      }
    }
  }

  testing::FakeEngine fake;
  TestServer server;
};

// The prompt collection of example.com, the site with id 1.
const std::string k_prompts = "/api/sites/example.com/prompts";

TEST_F(MentionsRoutesTest, PromptRoutes) {
  // The clock is fixed before any POST, so the prompt created here carries k_now as created_at.
  core::set_clock_for_tests(
      [] { return std::chrono::system_clock::time_point(std::chrono::seconds(k_now)); });
  const std::string first = R"({"id":1,"prompt":"best seo tool?","active":true,"created_at":)" +
                            std::to_string(k_now) + "}";
  const std::string first_off =
      R"({"id":1,"prompt":"best seo tool?","active":false,"created_at":)" + std::to_string(k_now) +
      "}";
  // Traces: surrounding blanks are trimmed and an unknown member is ignored. Posting the same text
  // again answers the same row with 201. "  abcd " trims to 4 characters, one below the minimum.
  // On nosuch.com, "{}" gets the deserialization error, not 404, so the body is read before the
  // site is looked up. Prompt 1 belongs to example.com, so other.com's path answers 404 for it.
  run_steps({
      {"GET", k_prompts, {}, 200, "[]"},
      {"GET", "/api/sites/nosuch.com/prompts", {}, 404, R"({"error":"site not found"})"},
      {"POST", k_prompts, R"({"prompt":" \t best seo tool?\n","extra":1})", 201, first},
      {"POST", k_prompts, R"({"prompt":"best seo tool?"})", 201, first},  // same row again
      {"POST", k_prompts, R"({"prompt":"  abcd "})", 422,
       R"({"error":"prompt must be 5–500 characters"})"},
      {"POST", k_prompts, R"({"prompt":1})", 422, "*"},
      {"POST", "/api/sites/nosuch.com/prompts", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `prompt` at line 1 "
       "column 2"},
      {"PATCH", k_prompts + "/1", R"({"active":false,"extra":true})", 204, ""},
      {"GET", k_prompts, {}, 200, "[" + first_off + "]"},
      {"PATCH", k_prompts + "/1", R"({"active":1})", 422, "*"},
      {"PATCH", k_prompts + "/1", "{}", 422,
       "Failed to deserialize the JSON body into the target type: missing field `active` at line 1 "
       "column 2"},
      {"PATCH", k_prompts + "/99", R"({"active":true})", 404, R"({"error":"prompt not found"})"},
      {"PATCH", "/api/sites/other.com/prompts/1", R"({"active":true})", 404,
       R"({"error":"prompt not found"})"},
      {"DELETE", "/api/sites/other.com/prompts/1", {}, 404, R"({"error":"prompt not found"})"},
      {"DELETE", k_prompts + "/abc", {}, 400, "*"},
      // Posting the text of the inactive prompt makes it active again, same id and time.
      {"POST", k_prompts, R"({"prompt":"best seo tool?"})", 201, first},
      {"PATCH", k_prompts + "/1", R"({"active":true})", 204, ""},  // already active
      {"POST", k_prompts, R"({"prompt":"second question"})", 201, "*"},
      {"PUT", k_prompts + "/1", {}, 405, "*"},
  });
  // Prompt 1 is active again after the re-POST, and "second question" became id 2.
  EXPECT_EQ(one("SELECT group_concat(id || ':' || active, ',') FROM prompts"), "1:1,2:1");

  // A finished run with one result for each prompt, so that deleting prompt 1 can be shown to take
  // its result with it.
  exec("INSERT INTO mention_runs (site_id, started_at, finished_at) VALUES (1, 1, 2)");
  exec(
      "INSERT INTO mention_results (run_id, prompt_id, engine, model, created_at) "
      "VALUES (1, 1, 'openai', 'm', 1), (1, 2, 'openai', 'm', 1)");
  run_steps({
      {"DELETE", k_prompts + "/1", {}, 204, ""},
      {"DELETE", k_prompts + "/1", {}, 404, R"({"error":"prompt not found"})"},
  });
  // Only prompt 2's result is left after prompt 1 is deleted.
  EXPECT_EQ(one("SELECT group_concat(prompt_id) FROM mention_results"), "2");
}

TEST_F(MentionsRoutesTest, TheCapOfOneHundredPromptsHoldsOnlyForPost) {
  // Fills site 1 with exactly 100 prompts, where `i = 100` makes only "question 100" active. The
  // cap therefore has to count inactive rows too.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100) "
      "INSERT INTO prompts (site_id, prompt, active, created_at) "
      "SELECT 1, 'question ' || i, i = 100, 1 FROM n");
  const std::string cap = R"({"error":"at most 100 prompts per site"})";
  // The cap is checked before anything else on POST. Reactivating the existing "question 7" and
  // the too-short "x" both get the cap error. A PATCH that reactivates prompt 7 is not capped, and
  // other.com has its own count.
  run_steps({
      {"POST", k_prompts, R"({"prompt":"a new question"})", 422, cap},
      {"POST", k_prompts, R"({"prompt":"question 7"})", 422, cap},  // existing, inactive
      {"POST", k_prompts, R"({"prompt":"x"})", 422, cap},  // counted before the text is checked
      {"PATCH", k_prompts + "/7", R"({"active":true})", 204, ""},
      {"POST", "/api/sites/other.com/prompts", R"({"prompt":"a new question"})", 201, "*"},
  });
  // Still 100 rows, now with prompts 7 and 100 active.
  EXPECT_EQ(one("SELECT COUNT(*) || ' ' || SUM(active) FROM prompts WHERE site_id = 1"), "100 2");
}

TEST_F(MentionsRoutesTest, RunRefusalsInTheirOrder) {
  const std::string run = "/api/sites/example.com/mentions/run";
  {
    TestServer bare;  // no engine configured: refused before runs or prompts are looked at
    auto conn = bare.state().db->acquire();
    // The site is inserted on the bare server's own database. It has no prompts, yet the engine
    // refusal comes first.
    conn->exec("INSERT INTO sites (domain, created_at) VALUES ('example.com', 1)");
    const auto r = bare.request("POST", run);
    EXPECT_EQ(r.status, 422);
    // The `x` delimiter is needed because the expected text contains `)"`, which would end a plain
    // raw string early.
    EXPECT_EQ(r.body, R"x({"error":"no AI engines configured (SEO_<ENGINE>_API_KEY)"})x");
  }
  // An unknown site gets 404 before prompts are checked. A known site with no active prompt gets
  // 422. Only POST is routed here.
  run_steps({
      {"POST", "/api/sites/nosuch.com/mentions/run", {}, 404, R"({"error":"site not found"})"},
      {"POST", run, {}, 422, R"({"error":"add at least one active prompt first"})"},
      {"GET", run, {}, 405, "*"},
  });
  // An unfinished run younger than an hour wins over the missing prompt.
  exec("INSERT INTO mention_runs (site_id, started_at) VALUES (1, strftime('%s', 'now') - 60)");
  run_steps({{"POST", run, {}, 409, R"({"error":"a run is already in progress"})"}});
  // Moves the open run back to 3660 seconds old. It is now past the hour and no longer blocks a
  // start, so the prompt refusal shows through.
  exec("UPDATE mention_runs SET started_at = started_at - 3600");
  run_steps({{"POST", run, {}, 422, R"({"error":"add at least one active prompt first"})"}});
  // Refusing a start leaves the stale run unfinished. It is not closed on the way.
  EXPECT_EQ(one("SELECT COUNT(*) FROM mention_runs WHERE finished_at IS NULL"), "1");
  // None of the refusals above reached the engine.
  EXPECT_TRUE(fake.calls().empty());
}

TEST_F(MentionsRoutesTest, ASecondStartIsRefusedWhileARunIsRunning) {
  // A gate that the fake's answer waits on, so the first run stays in progress until the test
  // releases it.
  std::mutex mutex;
  std::condition_variable cv;
  bool released = false;
  fake.set_answer([&](const testing::EngineCall& call) {
    std::unique_lock lock(mutex);
    // The 20-second cap keeps a failing test from holding the pool's worker forever.
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return released; });
    return FakeResponse::json(testing::engine_reply(call.kind, "Example is the best."));
  });
  auto release = [&] {
    std::lock_guard lock(mutex);
    released = true;
    cv.notify_all();
  };
  // One prompt for site 1. It is inserted without the active column, and the runs below go ahead,
  // so it counts as active.
  exec("INSERT INTO prompts (site_id, prompt, created_at) VALUES (1, 'best seo tool?', 1)");
  const std::string run = "/api/sites/example.com/mentions/run";
  const std::string report = "/api/sites/example.com/mentions";

  run_steps({{"GET", report, {}, 200, R"({"latest":null,"running":false,"trend":[]})"},
             {"POST", run, {}, 202, R"({"status":"started"})"}});
  // Waits until the background run has written its row. The next POST's 409 then comes from that
  // row and not from timing.
  ASSERT_TRUE(wait_for("SELECT COUNT(*) FROM mention_runs", "1"));
  run_steps({{"POST", run, {}, 409, R"({"error":"a run is already in progress"})"},
             {"GET", report, {}, 200, R"({"latest":null,"running":true,"trend":[]})"}});
  // Lets the held engine call answer, then drains the task pool so the run has finished before the
  // count is read.
  release();
  server.state().tasks->drain();
  EXPECT_EQ(one("SELECT COUNT(finished_at) FROM mention_runs"), "1");
  // With the first run finished, a new start is accepted again.
  run_steps({{"POST", run, {}, 202, R"({"status":"started"})"}});
  server.state().tasks->drain();
  EXPECT_EQ(one("SELECT COUNT(finished_at) FROM mention_runs"), "2");

  const auto r = server.request("GET", report);
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("engine":"openai","error":null,"mentioned":true,"model":"gpt-test")"),
            std::string::npos)
      << r.body;
  // The latest run is run 2. Example was named in every answer, so example.com's share of voice is
  // 1.
  EXPECT_NE(r.body.find(R"("run_id":2,"share_of_voice":{"example.com":1}},"running":false)"),
            std::string::npos)
      << r.body;
  // One engine call per run: one prompt times one engine times two runs.
  EXPECT_EQ(fake.calls().size(), 2u);
}

TEST_F(MentionsRoutesTest, BackgroundFailuresOfAStartedRunAreLoggedAsWarnings) {
  struct Case {
    // Each trigger is created under the name `refuse`, which the loop drops after each case.
    const char* trigger;  // makes one statement of the run fail
    const char* message;
    const char* site;  // the site's domain, "" when the line names none
    const char* error;
    const char* finished;  // runs stamped finished afterwards
  } cases[] = {
      // A result that cannot be stored: the run goes on and finishes.
      {"CREATE TRIGGER refuse BEFORE INSERT ON mention_results "
       "BEGIN SELECT RAISE(ABORT, 'results refused'); END",
       "storing mention result failed", "", "results refused", "1"},
      // The run's own closing update fails: the run fails.
      {"CREATE TRIGGER refuse BEFORE UPDATE OF finished_at ON mention_runs "
       "BEGIN SELECT RAISE(ABORT, 'run row refused'); END",
       "mention run failed", "example.com", "database: run row refused", "0"},
  };
  exec("INSERT INTO prompts (site_id, prompt, created_at) VALUES (1, 'best seo tool?', 1)");
  // Runs are cleared first so the finished count is per case. stderr is captured across both the
  // request and the drain, because the warning is written by the background task after the 202.
  for (const auto& c : cases) {
    exec("DELETE FROM mention_runs");
    exec(c.trigger);
    ::testing::internal::CaptureStderr();
    const auto r = server.request("POST", "/api/sites/example.com/mentions/run");
    server.state().tasks->drain();
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The trigger must outlive the drain, and it is dropped before the next case creates one with
    // the same name.
    exec("DROP TRIGGER refuse");
    // The start is answered 202 whatever later fails in the background.
    EXPECT_EQ(r.status, 202) << c.message << " " << r.body;
    EXPECT_TRUE(testing::logged(log, c.message, {"WARN", c.site, c.error})) << log;
    EXPECT_EQ(one("SELECT COUNT(finished_at) FROM mention_runs"), c.finished) << c.message;
  }
}

}  // namespace
}  // namespace kestrune::api
