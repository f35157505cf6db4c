// The job table of `serve` with the real work wired in: the Search Console sync against a closed
// port, the weekly PageSpeed job against a fake PageSpeed Insights (each site's five top pages
// plus its home page, mobile, and the stamp whatever failed), the mention runs against a fake
// engine, and the authority refresh and snapshot against the fake providers.
#include "app/serve_jobs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "jobs/run_jobs.hpp"
#include "mentions/fake_engine.hpp"
#include "support/fake_server.hpp"
#include "support/fixed_clock.hpp"
#include "support/job_settings.hpp"
#include "support/log_lines.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::app {
namespace {

using support::FakeRequest;
using support::FakeResponse;

constexpr std::int64_t k_now = 1'800'000'000;
const char* const k_jobs[] = {"job:gsc",       "job:sitemap",           "job:mentions",
                              "job:authority", "job:authority_history", "job:backlinks",
                              "job:pagespeed"};

// Runs one pass or tick with the clock at `now`.
using AtTime = testing::FixedClock;

using testing::logged;

TEST(JobTable, UnbuiltFeaturesStayUnstamped) {
  // The Search Console sync is wired; aimed at a closed local port its token request fails, so
  // its job stays unstamped as well.
  core::Settings settings = testing::every_job_configured();
  settings.openpagerank_base = "http://127.0.0.1:1";  // never the real service
  settings.google->token_endpoint = "http://127.0.0.1:1/token";
  testing::TempDir dir;
  auto state = open_state(std::move(settings), dir.file("seo.sqlite"));
  {
    auto conn = state.db->acquire();
    conn->exec(
        "INSERT INTO sites (domain, gsc_property, brand_terms, created_at) VALUES "
        "('b.example', NULL, '[]', 0), ('a.example', 'sc-domain:a.example', '[]', 0)");
  }
  db::kv_set(*state.db, "google:refresh_token", "r");
  // PageSpeed, the sitemap check and the authority jobs are wired too (their own tests run them
  // against fakes); not due here, so nothing reaches Google, the providers or the sites.
  const char* const done[] = {"job:pagespeed", "job:sitemap", "job:authority",
                              "job:authority_history"};
  for (const char* key : done) db::kv_set(*state.db, key, std::to_string(k_now));
  ::testing::internal::CaptureStderr();
  {
    AtTime at(k_now);
    jobs::run_tick(state, serve_jobs());
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged(log, "search console sync failed", {"a.example"})) << log;
  for (auto key : k_jobs) {
    if (std::find(std::begin(done), std::end(done), std::string_view(key)) == std::end(done) &&
        std::string_view(key) != "job:backlinks") {
      EXPECT_FALSE(db::kv_get(*state.db, key)) << key;
    }
  }
  for (const char* key : done) EXPECT_EQ(db::kv_get(*state.db, key), std::to_string(k_now)) << key;
  // The backlink checks are wired: with no listing to check, every site's checks succeed.
  EXPECT_EQ(db::kv_get(*state.db, "job:backlinks"), std::to_string(k_now));
}

TEST(PageSpeedJob, MeasuresTopPagesAndTheHomePageAndStampsEvenOnFailure) {
  support::FakeServer fake;
  // Google fails the measurement of one page; the others succeed.
  fake.on("/runPagespeed", [](const FakeRequest& r) {
    if (r.query.find("url=https%3A%2F%2Fa.example%2Fp2&") != std::string::npos)
      return FakeResponse(500, "backend error");
    return FakeResponse::json(
        R"({"lighthouseResult":{"categories":{"performance":{"score":0.5}}}})");
  });
  core::Settings settings;
  settings.schedule = true;
  settings.google = core::GoogleConfig{};
  settings.google->pagespeed_endpoint = fake.url("/runPagespeed");
  testing::TempDir dir;
  auto state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
  {
    auto conn = state.db->acquire();
    conn->exec(R"(
      INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.example', 0), (2, 'b.example', 0),
                                                        (3, 'c.example', 0);
      -- a.example: seven pages; its home page appears only without the trailing "/".
      INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES
        (1, '2026-03-28', 'q', 'https://a.example', 0, 70, 3),
        (1, '2026-03-28', 'q', 'https://a.example/p1', 0, 60, 3),
        (1, '2026-03-28', 'q', 'https://a.example/p2', 0, 50, 3),
        (1, '2026-03-28', 'q', 'https://a.example/p3', 0, 40, 3),
        (1, '2026-03-28', 'q', 'https://a.example/p4', 0, 30, 3),
        (1, '2026-03-28', 'q', 'https://a.example/p5', 0, 20, 3),
        (1, '2026-02-01', 'q', 'https://a.example/old', 0, 1000, 3),
      -- b.example: the home page in exactly the form measured is among the top pages.
        (2, '2026-03-01', 'q', 'https://b.example/x', 0, 10, 3),
        (2, '2026-03-01', 'q', 'https://b.example/', 0, 5, 3);
    )");
  }
  // Every other job counts as just done, so only PageSpeed runs.
  for (const char* key : {"job:gsc", "job:sitemap", "job:mentions", "job:authority",
                          "job:authority_history", "job:backlinks"})
    db::kv_set(*state.db, key, std::to_string(k_now));

  {
    AtTime at(k_now);
    jobs::run_jobs(state, serve_jobs());
  }

  std::vector<std::string> rows;
  {
    auto conn = state.db->acquire();
    auto st = conn->prepare("SELECT url, strategy, error IS NULL FROM pagespeed ORDER BY id");
    while (st.step())
      rows.push_back(st.get_text(0) + " " + st.get_text(1) + (st.get_int64(2) ? "" : " failed"));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "https://a.example/ mobile",  // home page first, then the top five
                      "https://a.example mobile", "https://a.example/p1 mobile",
                      "https://a.example/p2 mobile failed", "https://a.example/p3 mobile",
                      "https://a.example/p4 mobile", "https://b.example/x mobile",
                      "https://b.example/ mobile",
                      "https://c.example/ mobile",  // no Search Console rows: the home page
                  }));
  EXPECT_EQ(db::kv_get(*state.db, "job:pagespeed"), std::to_string(k_now));
}

}  // namespace
}  // namespace kestrune::app

namespace kestrune::app {
namespace {

TEST(MentionsJob, RunsEachSiteWithAnActivePromptAndStampsTheWeek) {
  testing::FakeEngine fake;
  core::Settings settings;
  settings.schedule = true;
  settings.engines = {fake.engine("openai", "gpt"), fake.engine("mistral", "mistral-small")};
  testing::TempDir dir;
  auto state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
  // c.example is deleted while the engines answer its question: its run stores nothing and is no
  // failure of the pass.
  fake.set_answer([&state](const testing::EngineCall& call) {
    if (call.prompt == "who sells c?") state.db->acquire()->exec("DELETE FROM sites WHERE id = 3");
    if (call.engine == "mistral") return FakeResponse(503, "overloaded");  // stored, not fatal
    return FakeResponse::json(testing::engine_reply(call.kind, "a.example is fine"));
  });
  {
    auto conn = state.db->acquire();
    conn->exec(R"(
      INSERT INTO sites (id, domain, brand_terms, created_at) VALUES
        (1, 'a.example', '["a.example"]', 0), (2, 'b.example', '[]', 0), (3, 'c.example', '[]', 0);
      INSERT INTO prompts (site_id, prompt, active, created_at) VALUES
        (1, 'best tool?', 1, 0), (1, 'old question', 0, 0), (2, 'inactive one', 0, 0),
        (3, 'who sells c?', 1, 0);
    )");
    // A run the API started a minute ago is still going: the job does not look for it.
    conn->execute("INSERT INTO mention_runs (site_id, started_at) VALUES (1, ?)", k_now - 60);
  }
  for (const char* key : {"job:gsc", "job:sitemap", "job:authority", "job:authority_history",
                          "job:backlinks", "job:pagespeed"})
    db::kv_set(*state.db, key, std::to_string(k_now));

  ::testing::internal::CaptureStderr();
  {
    AtTime at(k_now);
    jobs::run_jobs(state, serve_jobs());
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  // One warning for the deleted site's run, whatever number of its results were dropped.
  EXPECT_TRUE(logged(log, "site gone, run results dropped", {"c.example"})) << log;
  EXPECT_EQ(log.find("site gone"), log.rfind("site gone")) << log;
  EXPECT_EQ(log.find("mention run failed"), std::string::npos) << log;

  auto conn = state.db->acquire();
  auto st = conn->prepare(
      "SELECT r.site_id || ' ' || m.engine || ' ' || m.mentioned || ' ' || IFNULL(m.error, '-') "
      "FROM mention_runs r JOIN mention_results m ON m.run_id = r.id "
      "WHERE r.finished_at IS NOT NULL ORDER BY m.engine");
  std::vector<std::string> rows;
  while (st.step()) rows.push_back(st.get_text(0));
  EXPECT_EQ(rows,
            (std::vector<std::string>{"1 mistral 0 upstream 503: overloaded", "1 openai 1 -"}));
  EXPECT_EQ(db::kv_get(*state.db, "job:mentions"), std::to_string(k_now));
}

TEST(AuthorityJobs, RefreshAndSnapshotRunOnTheirRhythmAndStampOnlyWhenTheySucceed) {
  testing::FakeProviders fake;
  auto settings = fake.settings(true, false, false);
  settings.schedule = true;
  testing::TempDir dir;
  auto state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
  state.db->acquire()->exec(R"(
    DELETE FROM directories;
    INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('w.example', 0);
  )");
  for (const char* key :
       {"job:gsc", "job:sitemap", "job:mentions", "job:backlinks", "job:pagespeed"})
    db::kv_set(*state.db, key, std::to_string(k_now));
  // The directory refresh (the first request) fails; the snapshot after it gets its scores.
  int calls = 0;
  fake.on_opr([&calls](const std::vector<std::string>& domains, const FakeRequest&) {
    return ++calls == 1 ? FakeResponse(503, "busy")
                        : FakeResponse::json(testing::opr_answer(domains));
  });
  ::testing::internal::CaptureStderr();
  {
    AtTime at(k_now);
    jobs::run_jobs(state, serve_jobs());
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged(log, "authority refresh failed", {"upstream 503: busy"})) << log;
  EXPECT_EQ(log.find("open pagerank failed"), std::string::npos) << log;
  EXPECT_FALSE(db::kv_get(*state.db, "job:authority"));
  EXPECT_EQ(db::kv_get(*state.db, "job:authority_history"), std::to_string(k_now));

  // An hour later the refresh is tried again and succeeds; the snapshot is not due for a week.
  {
    AtTime at(k_now + 3600);
    jobs::run_jobs(state, serve_jobs());
  }
  EXPECT_EQ(db::kv_get(*state.db, "job:authority"), std::to_string(k_now + 3600));
  EXPECT_EQ(db::kv_get(*state.db, "job:authority_history"), std::to_string(k_now));
  auto conn = state.db->acquire();
  auto st = conn->prepare(
      "SELECT (SELECT group_concat(domain || '=' || score) FROM authority), "
      "(SELECT group_concat(domain || ' ' || day || ' ' || IFNULL(opr, '-')) FROM "
      "authority_history)");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "a.example=4.5");
  EXPECT_EQ(st.get_text(1), "a.example 2027-01-15 4.5,w.example 2027-01-15 4.5");
}

}  // namespace
}  // namespace kestrune::app
