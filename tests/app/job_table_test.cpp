// The job table of `serve` with the real work wired in: the Search Console sync against a closed
// port, and the weekly PageSpeed job against a fake PageSpeed Insights (each site's five top pages
// plus its home page, mobile, and the stamp whatever failed).
#include "app/job_table.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "jobs/run_jobs.hpp"
#include "mentions/fake_engine.hpp"
#include "support/fake_server.hpp"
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
class AtTime {
 public:
  explicit AtTime(std::int64_t now) {
    core::set_clock_for_tests(
        [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
  }
  ~AtTime() { core::set_clock_for_tests({}); }
};

using testing::logged;

TEST(JobTable, UnbuiltFeaturesStayUnstamped) {
  // The Search Console sync is wired; aimed at a closed local port its token request fails, so
  // its job stays unstamped as well.
  core::Settings settings;
  settings.schedule = true;
  settings.google = core::GoogleConfig{};
  settings.google->client_id = "id";
  settings.google->client_secret = "secret";
  settings.google->redirect_uri = "https://x/cb";
  settings.engines.push_back({"openai", "gpt", "key", "https://o", true, {}});
  settings.openpagerank_key = "opr";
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
  // PageSpeed and the sitemap check are wired too (their own tests run them against fakes); not
  // due here, so nothing reaches Google or the sites.
  db::kv_set(*state.db, "job:pagespeed", std::to_string(k_now));
  db::kv_set(*state.db, "job:sitemap", std::to_string(k_now));
  ::testing::internal::CaptureStderr();
  {
    AtTime at(k_now);
    jobs::run_tick(state, job_table());
  }
  const auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(logged(log, "search console sync failed", {"a.example"})) << log;
  for (auto key : k_jobs) {
    if (std::string_view(key) != "job:pagespeed" && std::string_view(key) != "job:sitemap" &&
        std::string_view(key) != "job:backlinks") {
      EXPECT_FALSE(db::kv_get(*state.db, key)) << key;
    }
  }
  // The backlink checks are wired: with no listing to check, every site's checks succeed.
  EXPECT_EQ(db::kv_get(*state.db, "job:backlinks"), std::to_string(k_now));
  EXPECT_EQ(db::kv_get(*state.db, "job:pagespeed"), std::to_string(k_now));
  EXPECT_EQ(db::kv_get(*state.db, "job:sitemap"), std::to_string(k_now));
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
    jobs::run_jobs(state, job_table());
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
  fake.set_answer([](const testing::EngineCall& call) {
    if (call.engine == "mistral") return FakeResponse(503, "overloaded");  // stored, not fatal
    return FakeResponse::json(testing::engine_reply(call.kind, "a.example is fine"));
  });
  core::Settings settings;
  settings.schedule = true;
  settings.engines = {fake.engine("openai", "gpt"), fake.engine("mistral", "mistral-small")};
  testing::TempDir dir;
  auto state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
  {
    auto conn = state.db->acquire();
    conn->exec(R"(
      INSERT INTO sites (id, domain, brand_terms, created_at) VALUES
        (1, 'a.example', '["a.example"]', 0), (2, 'b.example', '[]', 0), (3, 'c.example', '[]', 0);
      INSERT INTO prompts (site_id, prompt, active, created_at) VALUES
        (1, 'best tool?', 1, 0), (1, 'old question', 0, 0), (2, 'inactive one', 0, 0);
    )");
  }
  for (const char* key : {"job:gsc", "job:sitemap", "job:authority", "job:authority_history",
                          "job:backlinks", "job:pagespeed"})
    db::kv_set(*state.db, key, std::to_string(k_now));

  {
    AtTime at(k_now);
    jobs::run_jobs(state, job_table());
  }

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

}  // namespace
}  // namespace kestrune::app
