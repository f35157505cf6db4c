// Starting the detached runs (Search Console sync, sitemap check, mention run, PageSpeed,
// suggestions) against one slow fake of every outside server: however many starts race, a guard
// lets one run go; a start the task pool refuses leaves everything as it was; runs of many sites
// and kinds all go at once; and a run whose site was deleted stores nothing for a later site that
// gets its id (the sync's registry entry alone outlives its site).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/open_state.hpp"
#include "backlinks/suggest_status.hpp"
#include "backlinks/suggestions.hpp"
#include "core/error.hpp"
#include "core/run_registry.hpp"
#include "core/run_start.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/threads.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "google/fake_google.hpp"
#include "google/sync.hpp"
#include "google/sync_json.hpp"
#include "gsc/last_sync.hpp"
#include "mentions/fake_engine.hpp"
#include "mentions/mentions_json.hpp"
#include "mentions/report.hpp"
#include "mentions/runs.hpp"
#include "pagespeed/pagespeed.hpp"
#include "sitemap/report.hpp"
#include "sitemap/run.hpp"
#include "sitemap/store.hpp"
#include "sites/sites.hpp"
#include "support/db_rows.hpp"
#include "support/fake_server.hpp"
#include "support/refused_threads.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::app {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using namespace std::chrono_literals;

constexpr auto k_deadline = 20s;  // only a broken build ever waits this long

// Every outside server the runs talk to, on one fake: Google's token and Search Console query,
// PageSpeed, an OpenAI-style engine, and the sites' robots.txt, sitemap and pages. Every request
// but the token's waits at a gate, which opens when the test opens it, when `release_at` requests
// wait at once, or after the deadline.
class Upstream {
 public:
  Upstream() : server(support::FakeServer::Scheme::Http, 96) {
    server.on("/token", FakeResponse::json(R"({"access_token":"tok","expires_in":3599})"));
    server.otherwise([this](const FakeRequest& r) {
      hold();
      return answer(r);
    });
  }

  void release_at(int n) {
    std::lock_guard lock(m_mutex);
    m_release_at = n;
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  // Closes the gate again and forgets the peak.
  void close() {
    std::lock_guard lock(m_mutex);
    m_open = false;
    m_peak = m_in_flight;
  }
  // Waits (with the deadline) until `n` requests have waited at the gate at once.
  bool reached(int n) {
    std::unique_lock lock(m_mutex);
    return m_cv.wait_for(lock, k_deadline, [&] { return m_peak >= n; });
  }
  int peak() {
    std::lock_guard lock(m_mutex);
    return m_peak;
  }
  // The suggestion prompts the engine received for `domain`.
  std::size_t suggestion_prompts(const std::string& domain) const {
    const auto calls = server.requests_to("/openai/chat/completions");
    return std::count_if(calls.begin(), calls.end(), [&](const FakeRequest& r) {
      return r.body.find("I run " + domain) != std::string::npos;
    });
  }

  support::FakeServer server;

 private:
  void hold() {
    std::unique_lock lock(m_mutex);
    m_peak = std::max(m_peak, ++m_in_flight);
    if (m_in_flight >= m_release_at) m_open = true;
    m_cv.notify_all();
    m_cv.wait_for(lock, k_deadline, [&] { return m_open; });
    --m_in_flight;
  }

  FakeResponse answer(const FakeRequest& r) const {
    const std::string host_port = r.header("host") ? *r.header("host") : "";
    if (r.path.starts_with("/webmasters/")) {
      return FakeResponse::json(testing::rows_answer({{"2026-01-02", "q", "https://p/", 1, 2, 3}}));
    }
    if (r.path == "/runPagespeed") {
      return FakeResponse::json(
          R"({"lighthouseResult":{"categories":{"performance":{"score":0.5}}}})");
    }
    if (r.path == "/openai/chat/completions") {
      std::string text = "Nothing to say.";
      if (r.body.find("I run ") != std::string::npos) {
        text = R"([{"name":"Place","submit_url":"http://places.example:)" +
               std::to_string(server.port()) + R"(/submit","free":true}])";
      }
      return FakeResponse::json(testing::engine_reply(core::EngineKind::OpenAiChat, text));
    }
    if (r.path == "/robots.txt") return FakeResponse(404, "");
    if (r.path == "/sitemap.xml") {
      return FakeResponse(200, "<urlset><url><loc>http://" + host_port + "/a</loc></url></urlset>",
                          "application/xml");
    }
    return FakeResponse(200, "<html><head><title>A page</title></head></html>", "text/html");
  }

  std::mutex m_mutex;
  std::condition_variable m_cv;
  int m_in_flight = 0;
  int m_peak = 0;
  int m_release_at = 1'000'000;
  bool m_open = false;
};

// One kind of run as the tests drive it.
struct Kind {
  const char* name;
  // Starts a run of the site in the background: true when it started, false when refused because
  // one is running.
  std::function<bool(const core::AppState&, const db::Site&)> start;
  // Whether the site's report says a run is going on.
  std::function<bool(const core::AppState&, const db::Site&)> running;
  // The runs the site has had (finished or not).
  std::function<std::int64_t(const core::AppState&, const Upstream&, const db::Site&)> runs;
  // What the site holds of a run's results (counted with the site's id bound to ?1).
  const char* stored_sql;
  // What the site's report shows of its runs, as the admin API answers it.
  std::function<std::string(const core::AppState&, const db::Site&)> shown;
  // The guard and what is shown belong to the site id, not to the site row: a later site that
  // gets a deleted site's id sees the deleted site's run until a run of its own replaces it.
  bool kept_by_id = false;
};

std::int64_t count(const core::AppState& state, const std::string& sql, std::int64_t site_id) {
  auto conn = state.db->acquire();
  auto st = conn->prepare(sql);
  st.bind_all(site_id);
  return st.step() ? st.get_int64(0) : -1;
}

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> all = {
      {"search console sync",
       [](const core::AppState& state, const db::Site& site) {
         try {
           google::start_gsc_sync(state, site, 3);
           return true;
         } catch (const core::AppError& e) {
           if (e.text() == "a sync is already running for this site") return false;
           throw;
         }
       },
       [](const core::AppState& state, const db::Site& site) {
         return gsc::gsc_sync_running(*state.runs, site.id);
       },
       [](const core::AppState& state, const Upstream&, const db::Site& site) {
         return count(state, "SELECT COUNT(*) FROM gsc_syncs WHERE site_id = ?1", site.id);
       },
       "SELECT (SELECT COUNT(*) FROM gsc_rows WHERE site_id = ?1) + "
       "(SELECT COUNT(*) FROM gsc_syncs WHERE site_id = ?1)",
       [](const core::AppState& state, const db::Site& site) {
         return google::sync_state_to_json(gsc::last_gsc_sync(*state.db, site.id),
                                           state.runs->get(gsc::sync_run_key(site.id)));
       },
       true},
      {"sitemap check",
       [](const core::AppState& state, const db::Site& site) {
         return sitemap::start_sitemap_check(state, site) == core::StartOutcome::started;
       },
       [](const core::AppState& state, const db::Site& site) {
         return sitemap::sitemap_run_in_progress(*state.db, site.id, core::now_unix());
       },
       [](const core::AppState& state, const Upstream&, const db::Site& site) {
         return count(state, "SELECT COUNT(*) FROM sitemap_runs WHERE site_id = ?1", site.id);
       },
       "SELECT (SELECT COUNT(*) FROM sitemap_pages WHERE site_id = ?1) + "
       "(SELECT COUNT(*) FROM sitemap_runs WHERE site_id = ?1)",
       [](const core::AppState& state, const db::Site& site) {
         return sitemap::sitemap_report_to_json(
             sitemap::sitemap_report(*state.db, site, core::now_unix()));
       }},
      {"mention run",
       [](const core::AppState& state, const db::Site& site) {
         return mentions::start_mention_run(state, site) == core::StartOutcome::started;
       },
       [](const core::AppState& state, const db::Site& site) {
         return mentions::mention_run_in_progress(*state.db, site.id);
       },
       [](const core::AppState& state, const Upstream&, const db::Site& site) {
         return count(state, "SELECT COUNT(*) FROM mention_runs WHERE site_id = ?1", site.id);
       },
       // The new site's own run row may take the old run's id: results are what must not come.
       "SELECT COUNT(*) FROM mention_results r JOIN mention_runs m ON m.id = r.run_id "
       "WHERE m.site_id = ?1",
       [](const core::AppState& state, const db::Site& site) {
         return mentions::mentions_report_to_json(
             mentions::mentions_report(*state.db, site),
             mentions::mention_run_in_progress(*state.db, site.id));
       }},
      {"suggestions",
       [](const core::AppState& state, const db::Site& site) {
         return backlinks::start_suggestions(state, site, "") == core::StartOutcome::started;
       },
       [](const core::AppState& state, const db::Site& site) {
         return backlinks::read_suggest_status(*state.db, site.id).running;
       },
       [](const core::AppState&, const Upstream& up, const db::Site& site) {
         return static_cast<std::int64_t>(up.suggestion_prompts(site.domain));
       },
       "SELECT (SELECT COUNT(*) FROM directories WHERE site_id = ?1) + "
       "(SELECT COUNT(*) FROM kv WHERE key = 'backlinks:suggest:' || ?1)",
       [](const core::AppState& state, const db::Site& site) {
         return db::kv_get(*state.db, backlinks::suggest_status_key(site.id)).value_or("none");
       }},
      {"pagespeed",
       [](const core::AppState& state, const db::Site& site) {
         pagespeed::start_pagespeed(
             state, site, std::vector<std::string>{"https://" + site.domain + "/"}, "mobile");
         return true;
       },
       {},
       {},
       "SELECT COUNT(*) FROM pagespeed WHERE site_id = ?1",
       [](const core::AppState& state, const db::Site& site) {
         return std::to_string(
             count(state, "SELECT COUNT(*) FROM pagespeed WHERE site_id = ?1", site.id));
       }},
  };
  return all;
}

constexpr int k_sites = static_cast<int>(k_runs_per_kind) + 4;  // names the fake answers for

class RunStartsTest : public ::testing::Test {
 protected:
  RunStartsTest() {
    core::Settings settings = testing::settings_with_token();
    core::GoogleConfig google;
    google.client_id = "client-id";
    google.client_secret = "client-secret";
    google.redirect_uri = "http://127.0.0.1/cb";
    google.token_endpoint = up.server.url("/token");
    google.api_base = up.server.url("/webmasters/v3");
    google.pagespeed_endpoint = up.server.url("/runPagespeed");
    settings.google = google;
    core::Engine engine;
    engine.name = "openai";
    engine.model = "gpt";
    engine.api_key = "engine-key";
    engine.base_url = up.server.url("/openai");
    settings.engines.push_back(engine);
    state = open_state(std::move(settings), dir.file("seo.sqlite"));
    std::map<std::string, std::string> names = {{"places.example", "127.0.0.1"}};
    for (int i = 1; i <= k_sites; ++i) names[domain(i)] = "127.0.0.1";
    names["later.example"] = "127.0.0.1";
    state.check_http = support::loopback_check_client(names);
    db::kv_set(*state.db, "google:refresh_token", "refresh");
  }
  ~RunStartsTest() override {
    up.open();
    state.tasks->drain();
  }

  static std::string domain(int i) { return "site" + std::to_string(i) + ".example"; }

  // Registers `domain` with a Search Console property, one active prompt and a sitemap URL on the
  // fake.
  db::Site add_site(const std::string& domain, std::int64_t created_at = 1) {
    {
      auto conn = state.db->acquire();
      conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES (?, ?, ?)", domain,
                    "sc-domain:" + domain, created_at);
    }
    const db::Site site = *db::get_site(*state.db, domain);
    {
      auto conn = state.db->acquire();
      conn->execute("INSERT INTO prompts (site_id, prompt, created_at) VALUES (?, 'best tool?', 1)",
                    site.id);
    }
    sitemap::store_sitemap_url(
        *state.db, site.id,
        "http://" + domain + ":" + std::to_string(up.server.port()) + "/sitemap.xml");
    return site;
  }

  Upstream up;  // outlives the state, whose task pool joins the runs
  testing::TempDir dir;
  core::AppState state;
};

TEST_F(RunStartsTest, SimultaneousStartsGiveOneRunAndRefuseTheRest) {
  constexpr int k_starts = 16;
  int site_number = 0;
  std::vector<std::pair<const Kind*, db::Site>> started;
  for (const Kind& kind : kinds()) {
    if (!kind.running) continue;  // PageSpeed runs have no guard
    const db::Site site = add_site(domain(++site_number));
    std::latch go(k_starts);
    std::atomic<int> ran{0}, refused{0}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < k_starts; ++i) {
      threads.emplace_back([&] {
        go.arrive_and_wait();
        try {
          (kind.start(state, site) ? ran : refused)++;
        } catch (...) {
          ++failed;
        }
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(ran, 1) << kind.name;
    EXPECT_EQ(refused, k_starts - 1) << kind.name;
    EXPECT_EQ(failed, 0) << kind.name;
    // The report agrees with the refusals while the run waits on the fake.
    EXPECT_TRUE(kind.running(state, site)) << kind.name;
    started.emplace_back(&kind, site);
  }
  up.open();
  state.tasks->drain();
  for (const auto& [kind, site] : started) {
    EXPECT_EQ(kind->runs(state, up, site), 1) << kind->name;
    EXPECT_FALSE(kind->running(state, site)) << kind->name;
  }
}

TEST_F(RunStartsTest, AStartTheTaskPoolRefusesLeavesEverythingAsItWas) {
  up.open();
  int site_number = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const db::Site site = add_site(domain(++site_number));
    // A finished run first: what it left must still show after the refused starts.
    ASSERT_TRUE(kind.start(state, site));
    state.tasks->drain();
    const std::string before = kind.shown(state, site);
    const std::int64_t stored = count(state, kind.stored_sql, site.id);
    state.tasks->stop();
    for (int i = 0; i < 3; ++i) {
      try {
        kind.start(state, site);
        ADD_FAILURE() << "started on a stopped pool";
      } catch (const core::TaskRefused& e) {
        EXPECT_STREQ(e.what(), "the task pool is stopped");
      }
    }
    EXPECT_EQ(kind.shown(state, site), before);
    EXPECT_EQ(count(state, kind.stored_sql, site.id), stored);
    state.tasks = make_task_pool();
    if (!kind.running) continue;
    EXPECT_FALSE(kind.running(state, site));
    EXPECT_TRUE(kind.start(state, site));
    state.tasks->drain();
  }
  // Nothing of the refused starts is stored: two runs per site, no third row.
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM gsc_syncs WHERE site_id = ?1", 1), 2);
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM sitemap_runs WHERE site_id = ?1", 2), 2);
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM mention_runs WHERE site_id = ?1", 3), 2);
}

TEST_F(RunStartsTest, RunsOfManySitesAndKindsAllGoAtOnce) {
  // Each run's first outside request waits until every run has one waiting: a fixed number of
  // worker threads would hold the rest back, and the gate would only open at the deadline.
  std::vector<db::Site> sites;
  for (int i = 1; i <= 6; ++i) sites.push_back(add_site(domain(i)));
  const int total = static_cast<int>(sites.size() * kinds().size());
  up.release_at(total);
  for (const Kind& kind : kinds())
    for (const auto& site : sites) ASSERT_TRUE(kind.start(state, site)) << kind.name;
  EXPECT_TRUE(up.reached(total)) << "peak " << up.peak();
  state.tasks->drain();
  EXPECT_EQ(up.peak(), total);
  for (const Kind& kind : kinds())
    for (const auto& site : sites)
      EXPECT_GT(count(state, kind.stored_sql, site.id), 0) << kind.name << " " << site.domain;
}

TEST_F(RunStartsTest, ARunWhoseSiteWasDeletedStoresNothingUnderTheSiteThatGetsItsId) {
  // The later site differs from the deleted one in its domain or in its second of creation (a site
  // registered again under its domain in the same second is the same site to every run).
  const struct {
    const char* label;
    bool same_domain;
    std::int64_t later_by;
  } readds[] = {{"another domain in the same second", false, 0},
                {"the same domain a second later", true, 1}};
  for (const auto& readd : readds) {
    for (const Kind& kind : kinds()) {
      SCOPED_TRACE(std::string(kind.name) + ", " + readd.label);
      const db::Site old_site = add_site(domain(1));
      ASSERT_TRUE(kind.start(state, old_site));
      ASSERT_TRUE(up.reached(1));  // the run waits on its first outside request
      ASSERT_TRUE(sites::delete_site(*state.db, old_site.domain));
      // SQLite gives the freed id of the last row to the next site; its prompt and a run row of
      // its own take the freed ids too.
      const db::Site new_site = add_site(readd.same_domain ? domain(1) : "later.example",
                                         old_site.created_at + readd.later_by);
      ASSERT_EQ(new_site.id, old_site.id);
      {
        auto conn = state.db->acquire();
        conn->execute(
            "INSERT INTO mention_runs (site_id, started_at, finished_at) VALUES (?, 1, 2)",
            new_site.id);
      }
      if (kind.running) {
        EXPECT_EQ(kind.running(state, new_site), kind.kept_by_id);
      }
      const std::string shown = kind.shown(state, new_site);
      up.open();
      state.tasks->drain();
      EXPECT_EQ(count(state, kind.stored_sql, new_site.id), 0);
      if (kind.kept_by_id) {
        // The deleted site's run ended without storing anything.
        EXPECT_FALSE(kind.running(state, new_site));
        EXPECT_NE(kind.shown(state, new_site).find(db::k_site_gone_message), std::string::npos);
      } else {
        EXPECT_EQ(kind.shown(state, new_site), shown);
      }
      ASSERT_TRUE(sites::delete_site(*state.db, new_site.domain));
      up.close();
    }
  }
}

TEST_F(RunStartsTest, ASiteRegisteredAgainMidRunStartsItsOwnRunAsItsGuardAllows) {
  for (const Kind& kind : kinds()) {
    if (!kind.running) continue;  // PageSpeed runs have no guard
    SCOPED_TRACE(kind.name);
    const db::Site old_site = add_site(domain(1));
    ASSERT_TRUE(kind.start(state, old_site));
    ASSERT_TRUE(up.reached(1));
    ASSERT_TRUE(sites::delete_site(*state.db, old_site.domain));
    const db::Site new_site = add_site(domain(1), old_site.created_at + 1);
    ASSERT_EQ(new_site.id, old_site.id);
    // Lets every waiting run end; gives what the new site then holds of a run's results.
    const auto let_runs_end = [&] {
      up.open();
      state.tasks->drain();
      up.close();
      EXPECT_FALSE(kind.running(state, new_site));
      return count(state, kind.stored_sql, new_site.id);
    };
    if (kind.kept_by_id) {
      // The deleted site's run still waits on its request and guards the id until it ends.
      EXPECT_TRUE(kind.running(state, new_site));
      EXPECT_FALSE(kind.start(state, new_site));
      EXPECT_EQ(let_runs_end(), 0);
    } else {
      // Its guard went with its rows.
      EXPECT_FALSE(kind.running(state, new_site));
    }
    EXPECT_TRUE(kind.start(state, new_site));
    EXPECT_TRUE(kind.running(state, new_site));
    EXPECT_GT(let_runs_end(), 0);
    ASSERT_TRUE(sites::delete_site(*state.db, new_site.domain));
  }
}

// Starts `count` runs of `kind` for `site` at one moment; gives how many started and the texts of
// the refusals.
std::pair<int, std::vector<std::string>> start_together(const Kind& kind,
                                                        const core::AppState& state,
                                                        const db::Site& site, int count) {
  std::latch go(count);
  std::mutex m;
  int started = 0;
  std::vector<std::string> refusals;
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    threads.emplace_back([&] {
      go.arrive_and_wait();
      try {
        const bool ok = kind.start(state, site);
        std::lock_guard lock(m);
        started += ok ? 1 : 0;
      } catch (const core::TaskRefused& e) {
        std::lock_guard lock(m);
        refusals.push_back(e.what());
      }
    });
  }
  for (auto& t : threads) t.join();
  return {started, refusals};
}

const Kind& kind_named(std::string_view name) {
  for (const Kind& kind : kinds())
    if (kind.name == name) return kind;
  throw std::logic_error("no such kind");
}

TEST_F(RunStartsTest, AFloodOfPageSpeedStartsLeavesEveryOtherKindItsShare) {
  // Beyond the PageSpeed runs' share and queue while the fake holds every measurement.
  constexpr int k_beyond = 20;
  constexpr int k_taken = static_cast<int>(k_pagespeed_runs + k_pagespeed_waiting);
  const db::Site flooded = add_site(domain(1));
  const db::Site other = add_site(domain(2));
  const auto [started, refusals] =
      start_together(kind_named("pagespeed"), state, flooded, k_taken + k_beyond);
  EXPECT_EQ(started, k_taken);
  ASSERT_EQ(refusals.size(), static_cast<std::size_t>(k_beyond));
  for (const auto& refusal : refusals) {
    EXPECT_EQ(refusal, "too many PageSpeed runs (" + std::to_string(k_pagespeed_runs) +
                           " running, " + std::to_string(k_pagespeed_waiting) +
                           " waiting); try again later");
  }
  EXPECT_TRUE(up.reached(static_cast<int>(k_pagespeed_runs)));
  for (const Kind& kind : kinds()) {
    if (!kind.running) continue;
    EXPECT_TRUE(kind.start(state, other)) << kind.name;
    EXPECT_TRUE(kind.running(state, other)) << kind.name;
  }
  up.open();
  state.tasks->drain();
  // Every run taken in measured its page once the fake answered, the queued ones included.
  EXPECT_EQ(count(state, "SELECT COUNT(*) FROM pagespeed WHERE site_id = ?1 AND error IS NULL",
                  flooded.id),
            k_taken);
  for (const Kind& kind : kinds()) {
    if (!kind.running) continue;
    EXPECT_GT(count(state, kind.stored_sql, other.id), 0) << kind.name;
  }
}

TEST_F(RunStartsTest, AStartBeyondItsKindsShareIsRefusedAndKeepsNoClaim) {
  const std::map<std::string_view, std::string> labels = {
      {"search console sync", "Search Console syncs"},
      {"sitemap check", "sitemap checks"},
      {"mention run", "mention runs"},
      {"suggestions", "backlink suggestion jobs"},
  };
  const int share = static_cast<int>(k_runs_per_kind);
  std::vector<db::Site> sites;
  for (int i = 1; i <= share + 1; ++i) sites.push_back(add_site(domain(i)));
  for (const Kind& kind : kinds()) {
    if (!kind.running) continue;
    SCOPED_TRACE(kind.name);
    for (int i = 0; i < share; ++i) ASSERT_TRUE(kind.start(state, sites[i]));
    const db::Site& last = sites[share];
    try {
      kind.start(state, last);
      ADD_FAILURE() << "a start beyond the share";
    } catch (const core::TaskRefused& e) {
      EXPECT_EQ(e.what(), "too many " + labels.at(kind.name) + " running (" +
                              std::to_string(share) + "); try again later");
    }
    EXPECT_FALSE(kind.running(state, last));
    up.open();
    state.tasks->drain();
    up.close();
    // Room again: the refused site starts, its claim was given back.
    EXPECT_TRUE(kind.start(state, last));
    up.open();
    state.tasks->drain();
    up.close();
  }
}

TEST_F(RunStartsTest, AThreadTheSystemRefusesRefusesTheStartAndKeepsNoClaim) {
  up.open();
  int site_number = 0;
  for (const Kind& kind : kinds()) {
    SCOPED_TRACE(kind.name);
    const db::Site site = add_site(domain(++site_number));
    {
      core::ScopedThreadMaker refusing(testing::refusing_after(0));
      try {
        kind.start(state, site);
        ADD_FAILURE() << "started without a thread";
      } catch (const core::TaskRefused& e) {
        EXPECT_EQ(e.what(), testing::no_thread_refusal());
      }
    }
    state.tasks->drain();  // nothing was left counted as running
    if (!kind.running) continue;
    EXPECT_FALSE(kind.running(state, site));
    EXPECT_TRUE(kind.start(state, site));
    state.tasks->drain();
  }
}

}  // namespace
}  // namespace kestrune::app
