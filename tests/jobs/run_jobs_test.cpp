// One tick of the job loop, driven directly with a given time and recording fakes of the work.
#include "jobs/run_jobs.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "app/open_state.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "jobs/job_loop.hpp"
#include "jobs/job_stamps.hpp"
#include "support/job_settings.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::jobs {
namespace {

constexpr std::int64_t k_now = 1'800'000'000;  // 2027-01-15T08:00:00Z
// The keys each job stamps with the time its work ended, in the order of the table built by
// recording_work.
const char* const k_jobs[] = {"job:gsc",       "job:sitemap",           "job:mentions",
                              "job:authority", "job:authority_history", "job:backlinks",
                              "job:pagespeed"};

// Sets the clock to `now` (or leaves it running from `now` when `advance` moves it) and runs one
// tick over `table`; the clock goes back to the system's afterwards.
void run_tick(const core::AppState& state, const JobTable& table, std::int64_t now) {
  // The clock stays frozen at `now` for the whole tick, so every stamp written by it equals `now`;
  // an empty function restores the system clock.
  core::set_clock_for_tests(
      [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
  jobs::run_tick(state, table);
  core::set_clock_for_tests({});
}

using testing::logged;

// Each test gets a fresh database file in its own temporary directory, opened with every job
// configured. calls records each piece of work in the order it happened.
class JobsTest : public ::testing::Test {
 protected:
  // Replaces the state, so tests that need other settings call it again after SetUp.
  void open(core::Settings settings) {
    state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
  }
  void SetUp() override { open(testing::every_job_configured()); }

  void exec(const std::string& sql) {
    auto conn = state.db->acquire();
    conn->exec(sql);
  }
  void add_sites() {
    // b.example is inserted first yet is handled after a.example in the recorded order. Only
    // a.example has a property, so only it is synced. The refresh token counts as Google being
    // connected.
    exec(
        "INSERT INTO sites (domain, gsc_property, brand_terms, created_at) VALUES "
        "('b.example', NULL, '[]', 0), ('a.example', 'sc-domain:a.example', '[]', 0)");
    db::kv_set(*state.db, "google:refresh_token", "r");
  }
  std::optional<std::string> stamp(const char* key) { return db::kv_get(*state.db, key); }

  // The seven jobs, every work function wired to a recorder; `fail` names the calls
  // ("sync a.example", ...) that throw.
  JobTable recording_work() {
    // Records the call before throwing, so a failing call still appears in calls. The thrown 503
    // is logged as "upstream 503: busy".
    auto note = [this](std::string call) {
      calls.push_back(call);
      if (fail.count(call)) throw core::AppError::upstream(503, "busy");
    };
    JobTable table;
    table.push_back(gsc_job([=](const core::AppState&, const db::Site& s, int days) {
      // The day count is part of the recorded text; a site never synced before gets 480.
      note("sync " + s.domain + " " + std::to_string(days));
    }));
    table.push_back(
        sitemap_job([=, this](const core::AppState&, const db::Site& s) -> std::function<void()> {
          note("claim " + s.domain);
          // An empty function means the site's run is already in progress, so its check is
          // skipped.
          if (in_progress.count(s.domain) > 0) return {};
          return [=] { note("check " + s.domain); };
        }));
    table.push_back(mentions_job(
        [=, this](const core::AppState&, const db::Site& s) {
          // Recorded without note, so this call can never fail. It returns whether the site has
          // prompts: only a.example does unless both_have_prompts is set.
          calls.push_back("prompts " + s.domain);
          return s.domain == "a.example" || both_have_prompts;
        },
        [=](const core::AppState&, const db::Site& s) { note("mentions " + s.domain); }));
    table.push_back(authority_job([=](const core::AppState&) { note("authority"); }));
    table.push_back(authority_history_job([=](const core::AppState&) { note("snapshot"); }));
    table.push_back(backlinks_job(
        [=](const core::AppState&, const db::Site& s) { note("listings " + s.domain); }));
    table.push_back(pagespeed_job(
        [=, this](const core::AppState&, const db::Site& s, int limit, int days) {
          calls.push_back("top " + s.domain + " " + std::to_string(limit) + " " +
                          std::to_string(days));
          // A database error rather than an upstream one; it ends the whole pass, as tested
          // further below.
          if (fail.count("top " + s.domain)) throw core::DbError(SQLITE_IOERR, "disk I/O error");
          return s.domain == "a.example"
                     ? std::vector<std::string>{"https://a.example/p", "https://a.example"}
                     : std::vector<std::string>{"https://b.example/x", "https://b.example/"};
        },
        [=](const core::AppState&, const db::Site&, const std::string& url,
            std::string_view strategy) {
          note("pagespeed " + url + " " + std::string(strategy));
        }));
    return table;
  }

  testing::TempDir dir;
  core::AppState state;
  // fail holds the call texts that throw, and in_progress holds the domains whose sitemap claim
  // returns nothing.
  std::vector<std::string> calls;
  std::set<std::string> fail;
  std::set<std::string> in_progress;
  bool both_have_prompts = false;
};

TEST_F(JobsTest, TickRunsDueJobsInOrderAndStampsThem) {
  add_sites();
  // All seven jobs run in table order. b.example is asked for prompts but, having none, gets no
  // mention run. The top-pages read is asked for 5 pages over 28 days. a.example's URL with a
  // trailing slash runs first although the read returned it without one, while b.example's,
  // already in its list, runs only once.
  run_tick(state, recording_work(), k_now);
  EXPECT_EQ(
      calls,
      (std::vector<std::string>{
          "sync a.example 480", "claim a.example", "check a.example", "claim b.example",
          "check b.example", "prompts a.example", "mentions a.example", "prompts b.example",
          "authority", "snapshot", "listings a.example", "listings b.example", "top a.example 5 28",
          "pagespeed https://a.example/ mobile", "pagespeed https://a.example/p mobile",
          "pagespeed https://a.example mobile", "top b.example 5 28",
          "pagespeed https://b.example/x mobile", "pagespeed https://b.example/ mobile"}));
  for (auto key : k_jobs) EXPECT_EQ(stamp(key), std::to_string(k_now)) << key;

  // An hour later nothing is due; a day later only the daily jobs are.
  calls.clear();
  run_tick(state, recording_work(), k_now + 3600);
  EXPECT_TRUE(calls.empty());
  // Five calls run after a day. pagespeed's stamp staying at the first tick shows its interval is
  // longer than a day.
  run_tick(state, recording_work(), k_now + 86'400);
  EXPECT_EQ(calls.size(), 5u);
  EXPECT_EQ(stamp("job:gsc"), std::to_string(k_now + 86'400));
  EXPECT_EQ(stamp("job:pagespeed"), std::to_string(k_now));
}

TEST_F(JobsTest, FailuresAreLoggedAndWithholdTheStampExceptForPageSpeed) {
  add_sites();
  both_have_prompts = true;
  // Each failing job keeps no stamp, so it is due again on the next tick.
  fail = {"sync a.example 480", "mentions b.example", "authority", "listings b.example",
          "pagespeed https://a.example/p mobile"};
  // With b.example's sitemap run in progress, job:sitemap also stays unstamped, although nothing
  // failed.
  in_progress = {"b.example"};
  ::testing::internal::CaptureStderr();
  run_tick(state, recording_work(), k_now);
  auto log = ::testing::internal::GetCapturedStderr();
  for (auto key : {"job:gsc", "job:sitemap", "job:mentions", "job:authority", "job:backlinks"})
    EXPECT_FALSE(stamp(key)) << key;
  EXPECT_TRUE(stamp("job:authority_history"));
  // pagespeed is stamped although one of its pages failed.
  EXPECT_TRUE(stamp("job:pagespeed"));
  const std::string busy = "upstream 503: busy";
  EXPECT_TRUE(logged(log, "search console sync failed", {"a.example", busy})) << log;
  EXPECT_TRUE(logged(log, "mention run failed", {"b.example", busy})) << log;
  EXPECT_TRUE(logged(log, "authority refresh failed", {busy})) << log;
  EXPECT_TRUE(logged(log, "backlink checks failed", {"b.example", busy})) << log;
  EXPECT_TRUE(logged(log, "pagespeed failed", {"https://a.example/p", busy})) << log;
  // A site whose sitemap run is in progress is skipped without a log line.
  EXPECT_EQ(log.find("sitemap check failed"), std::string::npos);
  // Work after a failed page still runs.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "pagespeed https://a.example mobile"),
            calls.end());
}

TEST_F(JobsTest, PreconditionsAndEmptySiteList) {
  // No sites, nothing connected: the jobs that need nothing are stamped, the mention job is not.
  run_tick(state, recording_work(), k_now);
  EXPECT_FALSE(stamp("job:gsc"));  // Google configured but not connected
  EXPECT_FALSE(stamp("job:mentions"));
  for (auto key :
       {"job:sitemap", "job:authority", "job:authority_history", "job:backlinks", "job:pagespeed"})
    EXPECT_TRUE(stamp(key)) << key;
  // With the token set, the sync is due an hour later, while the jobs stamped at the first tick
  // are not yet due again.
  db::kv_set(*state.db, "google:refresh_token", "r");
  run_tick(state, recording_work(), k_now + 3600);
  EXPECT_EQ(stamp("job:gsc"), std::to_string(k_now + 3600));

  testing::TempDir other;
  core::Settings bare;
  bare.schedule = true;
  // Only scheduling is enabled, so the jobs that need Google, an engine or a key are neither run
  // nor stamped.
  auto bare_state = app::open_state(bare, other.file("seo.sqlite"));
  db::kv_set(*bare_state.db, "google:refresh_token", "r");
  calls.clear();
  run_tick(bare_state, recording_work(), k_now);
  EXPECT_FALSE(db::kv_get(*bare_state.db, "job:gsc"));        // Google not configured
  EXPECT_FALSE(db::kv_get(*bare_state.db, "job:mentions"));   // no engine
  EXPECT_FALSE(db::kv_get(*bare_state.db, "job:authority"));  // no Open PageRank key
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "authority"), 0);
}

TEST_F(JobsTest, AFailingReadEndsThePass) {
  add_sites();
  // The read of a.example's top pages throws a database error.
  fail = {"top a.example"};
  ::testing::internal::CaptureStderr();
  run_tick(state, recording_work(), k_now);
  auto log = ::testing::internal::GetCapturedStderr();
  // The database error is logged once for the whole tick, prefixed "database:".
  EXPECT_TRUE(logged(log, "seo jobs failed", {"database: disk I/O error"})) << log;
  // Jobs before the failing read keep their stamps; nothing after it runs, and b.example's pages
  // are never read.
  EXPECT_TRUE(stamp("job:backlinks"));
  EXPECT_FALSE(stamp("job:pagespeed"));
  EXPECT_EQ(calls.back(), "top a.example 5 28");
}

TEST_F(JobsTest, ScheduleOffStillCleansOAuthStates) {
  auto settings = testing::every_job_configured();
  settings.schedule = false;
  open(settings);
  // States 600 seconds old or older are removed, and the one 599 seconds old stays, even with
  // scheduling off.
  exec("INSERT INTO oauth_states (state, created_at) VALUES ('old', " +
       std::to_string(k_now - 10'000) + "), ('edge', " + std::to_string(k_now - 600) +
       "), ('fresh', " + std::to_string(k_now - 599) + ")");
  run_tick(state, recording_work(), k_now);
  EXPECT_TRUE(calls.empty());
  for (auto key : k_jobs) EXPECT_FALSE(stamp(key)) << key;
  auto conn = state.db->acquire();
  auto st = conn->prepare("SELECT state FROM oauth_states");
  std::vector<std::string> left;
  while (st.step()) left.push_back(st.get_text(0));
  EXPECT_EQ(left, std::vector<std::string>{"fresh"});
}

TEST_F(JobsTest, JobsAreJudgedAndStampedAtTheTimeTheirTurnComesAndEnds) {
  // The first job takes 90 minutes of the clock. The second, not due when the tick starts, is due
  // once the first has ended; both stamps are the times their work ended.
  std::atomic<std::int64_t> clock{k_now};
  core::set_clock_for_tests(
      [&clock] { return std::chrono::system_clock::time_point(std::chrono::seconds(clock)); });
  // job:b was stamped 23 hours before the tick began, so with a daily interval it becomes due an
  // hour in. Job a's 90 minutes carry the clock past that point.
  db::kv_set(*state.db, "job:b", std::to_string(k_now - 86'400 + 3600));
  JobTable table(2);
  table[0].key = "job:a";
  table[0].interval = 3600;
  table[0].per_pass = [&](const core::AppState&) { clock += 5400; };
  table[1].key = "job:b";
  table[1].interval = 86'400;
  table[1].per_pass = [&](const core::AppState&) {
    calls.push_back("b");
    clock += 60;
  };
  // The real tick is called directly, because the helper would freeze the clock that the jobs
  // move.
  jobs::run_tick(state, table);
  core::set_clock_for_tests({});
  EXPECT_EQ(calls, std::vector<std::string>{"b"});
  EXPECT_EQ(stamp("job:a"), std::to_string(k_now + 5400));
  EXPECT_EQ(stamp("job:b"), std::to_string(k_now + 5460));
}

// Only strict decimal integers that fit in 64 bits parse, with an optional sign. Surrounding
// spaces, an exponent or overflow give 0, as does a missing value.
TEST(JobStamps, ParseAndDue) {
  struct {
    std::optional<std::string> text;
    std::int64_t expected;
  } cases[] = {
      {std::nullopt, 0},
      {"", 0},
      {"123", 123},
      {"+5", 5},
      {"-7", -7},
      {" 5", 0},
      {"5 ", 0},
      {"abc", 0},
      {"1e3", 0},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", 0},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_stamp(c.text), c.expected) << c.text.value_or("none");

  testing::TempDir dir;
  auto state = app::open_state(core::Settings{}, dir.file("seo.sqlite"));
  auto& pool = *state.db;
  // A key never stamped is due at once.
  EXPECT_TRUE(job_due(pool, "job:x", 86'400, k_now));
  // A stamp in the future is measured from itself. Here it is due only once a full day has passed
  // after k_now + 1000, so k_now + 87400 is due and k_now + 86399 is not.
  mark_job_run(pool, "job:x", k_now + 1000);  // a stamp in the future
  EXPECT_FALSE(job_due(pool, "job:x", 86'400, k_now + 86'399));
  EXPECT_TRUE(job_due(pool, "job:x", 86'400, k_now + 87'400));
  // The extreme stamps give due for the minimum and not due for the maximum.
  db::kv_set(pool, "job:x", "-9223372036854775808");
  EXPECT_TRUE(job_due(pool, "job:x", 86'400, k_now));
  db::kv_set(pool, "job:x", "9223372036854775807");
  EXPECT_FALSE(job_due(pool, "job:x", 86'400, k_now));
}

// The count is the days from the newest stored day to now plus 2, at least 5 and at most 480. A
// newest day 4 days back gives 6, and 10 days back gives 12. Today, a future day, a missing day or
// one that is not a day give 5 or 480, as listed.
TEST(GscWindow, DaysToFetch) {
  // k_now is 2027-01-15.
  struct {
    std::optional<std::string> newest;
    int expected;
  } cases[] = {
      {std::nullopt, 480}, {"not a day", 480},  {"2027-02-30", 480}, {"2027-01-14", 5},
      {"2027-01-15", 5},   {"2027-03-01", 5},   {"2027-01-12", 5},   {"2027-01-11", 6},
      {"2027-01-05", 12},  {"2025-05-24", 480}, {"2023-01-01", 480}, {"2025-09-24", 480},
      {"2025-09-25", 479},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gsc_days_to_fetch(c.newest, k_now), c.expected) << c.newest.value_or("none");
}

TEST(JobLoop, TicksAtOnceAndStopsWithoutWaitingForTheNextTick) {
  testing::TempDir dir;
  auto state = app::open_state(core::Settings{}, dir.file("seo.sqlite"));
  {
    auto conn = state.db->acquire();
    conn->exec("INSERT INTO oauth_states (state, created_at) VALUES ('old', 0)");
  }
  // The loop ticks once right away on its own thread. Even with default settings, that tick
  // removes the oauth state created at time 0.
  JobLoop loop(state, JobTable{});
  // Waits up to 1000 × 10 ms for that first tick.
  for (int i = 0; i < 1000 && loop.ticks() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(loop.ticks(), 1u);
  // stop does not wait for the next tick, which is an hour away.
  loop.stop();  // returns although the next tick is an hour away
  auto conn = state.db->acquire();
  auto st = conn->prepare("SELECT COUNT(*) FROM oauth_states");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 0);
}

}  // namespace
}  // namespace kestrune::jobs
