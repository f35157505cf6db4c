// The PageSpeed endpoints over loopback, with a fake PageSpeed Insights on 127.0.0.1: which URLs a
// start measures, its refusals, and the list of latest results.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/build_router.hpp"
#include "app/open_state.hpp"
#include "core/task_pool.hpp"
#include "db/pool.hpp"
#include "support/fake_server.hpp"
#include "support/log_lines.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using support::FakeResponse;
using support::FakeServer;
using testing::TestServer;

core::Settings pagespeed_settings(const FakeServer& fake) {
  auto settings = testing::settings_with_token();
  settings.google = core::GoogleConfig{};
  settings.google->pagespeed_key = "ps-key";
  settings.google->pagespeed_endpoint = fake.url("/runPagespeed");
  return settings;
}

// The real routes over a state whose page-check client resolves no name: a run of another kind
// started here fails at once instead of reaching out.
Router no_page_fetch_router(const core::AppState& state) {
  core::AppState copy = state;
  copy.check_http = support::loopback_check_client();
  return app::build_router(copy);
}

class PageSpeedApiTest : public ::testing::Test {
 protected:
  PageSpeedApiTest() : server(pagespeed_settings(fake), no_page_fetch_router) {
    fake.on("/runPagespeed",
            FakeResponse::json(
                R"({"lighthouseResult":{"categories":{"performance":{"score":0.874}}}})"));
    exec("INSERT INTO sites (domain, created_at) VALUES ('example.com', 0)");
  }

  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // Search Console rows of the last days of data: one row per page with its impressions.
  void add_pages(const std::vector<std::pair<std::string, int>>& pages) {
    auto conn = server.state().db->acquire();
    for (const auto& [page, impressions] : pages)
      conn->execute(
          "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
          "VALUES (1, '2026-03-01', 'q', ?, 0, ?, 5)",
          page, impressions);
  }
  testing::HttpResponse start(const std::string& body, bool json_type = true) {
    if (json_type) return server.json("POST", "/api/sites/example.com/pagespeed", body);
    return server.request("POST", "/api/sites/example.com/pagespeed", body);
  }
  // The measured (url, strategy) pairs, once the background runs started so far have finished
  // (the task pool drained); `n` rows are expected.
  std::vector<std::string> measured(std::size_t n) {
    server.state().tasks->drain();
    std::vector<std::string> out;
    auto conn = server.state().db->acquire();
    auto st = conn->prepare("SELECT url, strategy, score FROM pagespeed ORDER BY id");
    while (st.step())
      out.push_back(st.get_text(0) + " " + st.get_text(1) + " " +
                    (st.is_null(2) ? "null" : std::to_string(st.get_int64(2))));
    EXPECT_EQ(out.size(), n);
    return out;
  }

  FakeServer fake{FakeServer::Scheme::Http, 2 * app::k_pagespeed_runs};
  TestServer server;
};

TEST_F(PageSpeedApiTest, GivenUrlsAreMeasuredInOrderWithTheGivenStrategy) {
  auto r = start(R"({"urls":["https://example.com/a","https://www.example.com/b"],
                     "strategy":"desktop","other":1})");
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.body, R"({"status":"started","urls":2})");
  EXPECT_EQ(measured(2), (std::vector<std::string>{"https://example.com/a desktop 87",
                                                   "https://www.example.com/b desktop 87"}));
  auto list = server.request("GET", "/api/sites/example.com/pagespeed");
  EXPECT_EQ(list.status, 200);
  auto rows = json::parse(list.body);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["score"], 87.0);
  EXPECT_TRUE(rows[0]["error"].is_null());
  EXPECT_EQ(list.body.find("ps-key"), std::string::npos);
}

TEST_F(PageSpeedApiTest, WithoutUrlsTheTopTenPagesOrElseTheHomePage) {
  // No Search Console rows, no body, no Content-Type: the home page, mobile.
  auto home = server.request("POST", "/api/sites/example.com/pagespeed");
  EXPECT_EQ(home.status, 202) << home.body;
  EXPECT_EQ(home.body, R"({"status":"started","urls":1})");
  EXPECT_EQ(measured(1), std::vector<std::string>{"https://example.com/ mobile 87"});
  exec("DELETE FROM pagespeed");

  std::vector<std::pair<std::string, int>> pages;
  for (int i = 1; i <= 12; ++i) pages.push_back({"https://example.com/p" + std::to_string(i), i});
  add_pages(pages);
  // An empty list counts as missing; strategy missing is mobile.
  auto top = start(R"({"urls":[],"strategy":null})");
  EXPECT_EQ(top.status, 202) << top.body;
  EXPECT_EQ(top.body, R"({"status":"started","urls":10})");
  auto rows = measured(10);
  ASSERT_EQ(rows.size(), 10u);
  EXPECT_EQ(rows.front(), "https://example.com/p12 mobile 87");  // most impressions first
  EXPECT_EQ(rows.back(), "https://example.com/p3 mobile 87");
}

TEST_F(PageSpeedApiTest, ABodyWithoutContentTypeIsIgnored) {
  auto r = start(R"({"urls":["https://other.org/"],"strategy":"desktop"})", /*json_type=*/false);
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.body, R"({"status":"started","urls":1})");
  EXPECT_EQ(measured(1), std::vector<std::string>{"https://example.com/ mobile 87"});
}

TEST_F(PageSpeedApiTest, AtMostTwentyFiveUrlsAndTheOthersAreNotChecked) {
  json urls = json::array();
  for (int i = 1; i <= 30; ++i)
    urls.push_back(i == 28 ? "https://other.org/" : "https://example.com/" + std::to_string(i));
  auto r = start(json{{"urls", urls}}.dump());
  EXPECT_EQ(r.status, 202) << r.body;
  EXPECT_EQ(r.body, R"({"status":"started","urls":25})");
  auto rows = measured(25);
  EXPECT_EQ(rows.size(), 25u);
  EXPECT_EQ(rows.back(), "https://example.com/25 mobile 87");
}

TEST_F(PageSpeedApiTest, RefusalsStartNothing) {
  struct {
    std::string target;
    std::string body;
    int status;
    std::string answer;  // a prefix of the body
  } cases[] = {
      {"/api/sites/example.com/pagespeed",
       R"({"urls":["https://example.com/","https://blog.example.com/x"]})", 422,
       R"({"error":"https://blog.example.com/x is not on example.com"})"},
      {"/api/sites/example.com/pagespeed", R"({"urls":["/just/a/path"]})", 422,
       R"({"error":"/just/a/path is not on example.com"})"},
      {"/api/sites/example.com/pagespeed", R"({"urls":"https://example.com/"})", 422,
       "invalid type"},
      {"/api/sites/example.com/pagespeed", R"({"urls":)", 400, ""},
      {"/api/sites/unknown.org/pagespeed", R"({"urls":["https://unknown.org/"]})", 404,
       R"({"error":"site not found"})"},
  };
  for (const auto& c : cases) {
    auto r = server.json("POST", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.body << ": " << r.body;
    EXPECT_NE(r.body.find(c.answer), std::string::npos) << c.body << ": " << r.body;
  }
  auto text = server.request("POST", "/api/sites/example.com/pagespeed", "{}",
                             {{"Authorization", std::string("Bearer ") + testing::k_test_token},
                              {"Content-Type", "text/plain"}});
  EXPECT_EQ(text.status, 415);
  auto unauthorized = server.request("POST", "/api/sites/example.com/pagespeed", "", {});
  EXPECT_EQ(unauthorized.status, 401);

  // A top page on a subdomain (a domain property covers them) refuses the default list.
  add_pages({{"https://example.com/a", 5}, {"https://shop.example.com/", 3}});
  auto r = server.request("POST", "/api/sites/example.com/pagespeed");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"error":"https://shop.example.com/ is not on example.com"})");

  EXPECT_TRUE(measured(0).empty());  // drains anything that might have started
  EXPECT_EQ(fake.request_count(), 0u);
}

TEST_F(PageSpeedApiTest, ListAnswersForKnownSitesOnly) {
  auto empty = server.request("GET", "/api/sites/www.example.com/pagespeed");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.body, "[]");
  EXPECT_EQ(server.request("GET", "/api/sites/unknown.org/pagespeed").status, 404);
}

TEST_F(PageSpeedApiTest, StartsBeyondTheShareWaitAndBeyondTheQueueAre503) {
  // The fake holds every measurement until the test lets them through.
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  std::size_t held = 0;
  fake.on("/runPagespeed", [&](const support::FakeRequest&) {
    std::unique_lock lock(m);
    ++held;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return open; });
    return FakeResponse::json(
        R"({"lighthouseResult":{"categories":{"performance":{"score":0.5}}}})");
  });
  exec("INSERT INTO sites (domain, created_at) VALUES ('other.org', 0)");
  const std::size_t taken = app::k_pagespeed_runs + app::k_pagespeed_waiting;
  const std::size_t beyond = 8;
  auto headers = testing::bearer();
  headers.emplace_back("Content-Type", "application/json");
  std::vector<testing::HttpResponse> answers;
  ::testing::internal::CaptureStderr();
  testing::send_together(
      server.port(), taken + beyond, "POST", "/api/sites/example.com/pagespeed", headers,
      [](std::size_t) { return std::string(R"({"urls":["https://example.com/"]})"); },
      std::chrono::seconds(30), answers);  // joined at once: every start answers without waiting
  // Another kind still starts while PageSpeed runs fill their share and queue.
  const auto check = server.request("POST", "/api/sites/other.org/sitemap/check");
  const std::string log = ::testing::internal::GetCapturedStderr();

  const std::string refusal =
      json({{"error", "too many PageSpeed runs (" + std::to_string(app::k_pagespeed_runs) +
                          " running, " + std::to_string(app::k_pagespeed_waiting) +
                          " waiting); try again later"}})
          .dump();
  std::size_t accepted = 0, refused = 0;
  for (const auto& a : answers) {
    if (a.status == 202) {
      ++accepted;
      EXPECT_EQ(a.body, R"({"status":"started","urls":1})");
    } else {
      ++refused;
      EXPECT_EQ(a.status, 503) << a.body;
      EXPECT_EQ(a.header("Retry-After"), "30");
      EXPECT_EQ(a.body, refusal);
    }
  }
  EXPECT_EQ(accepted, taken);
  EXPECT_EQ(refused, beyond);
  EXPECT_EQ(check.status, 202) << check.body;
  EXPECT_TRUE(testing::logged(log, "WARN", {"seo limit reached", "too many PageSpeed runs"}))
      << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(
        cv.wait_for(lock, std::chrono::seconds(20), [&] { return held >= app::k_pagespeed_runs; }));
    EXPECT_EQ(held, app::k_pagespeed_runs);  // the rest wait in the pool, not at the fake
    open = true;
    cv.notify_all();
  }
  // Every start that was answered 202 measures its page once the fake answers.
  EXPECT_EQ(measured(taken).size(), taken);
}

}  // namespace
}  // namespace kestrune::api
