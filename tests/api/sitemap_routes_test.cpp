// The sitemap routes over loopback: the sitemap URL setting, a check started in the background
// against a fake site, the 409 while one is running, and the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/build_router.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "support/fake_server.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using support::FakeResponse;
using testing::TestServer;

// The real routes over a state whose page-check client reaches the fake site as example.com.
Router loopback_router(const core::AppState& state) {
  core::AppState copy = state;
  copy.check_http = support::loopback_check_client({{"example.com", "127.0.0.1"}});
  return app::build_router(copy);
}

// `site` is declared before `server`, so the fake site is constructed first. Each test gets a
// fresh fake site, a fresh server and a fresh database.
class SitemapRoutesTest : public ::testing::Test {
 protected:
  // Inserts site id 1 for example.com straight into the database. The routes find it by domain,
  // and its kv key is "sitemap:1".
  SitemapRoutesTest() : server(testing::settings_with_token(), loopback_router) {
    exec("INSERT INTO sites (id, domain, created_at) VALUES (1, 'example.com', 0)");
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // Returns the first column of the first row, or -1 when the query yields no row, so no row is
  // told apart from a count of zero.
  std::int64_t count(const std::string& sql) {
    auto conn = server.state().db->acquire();
    auto st = conn->prepare(sql);
    return st.step() ? st.get_int64(0) : -1;
  }
  // The host is example.com and the port is the fake site's. The loopback client sends such URLs
  // to the fake site, and they also pass the rule that the sitemap must be on the site's domain.
  std::string site_url(const std::string& path) const {
    return "http://example.com:" + std::to_string(site.port()) + path;
  }

  support::FakeServer site;
  TestServer server;
};

TEST_F(SitemapRoutesTest, SetsAndClearsTheSitemapUrl) {
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"url":"HTTPS://WWW.EXAMPLE.COM"})", 200,
       R"({"sitemap_url":"https://www.example.com/"})"},
      {R"({"url":"https://blog.example.com/s.xml"})", 422,
       R"({"error":"the sitemap must be an http(s) URL on example.com"})"},
      {R"({"url":"ftp://example.com/s.xml"})", 422,
       R"({"error":"the sitemap must be an http(s) URL on example.com"})"},
      {R"({"url":"no url"})", 422, R"({"error":"invalid sitemap URL"})"},
      {R"({"url":"  "})", 200, R"({"sitemap_url":null})"},
  };
  for (const auto& c : cases) {
    const auto r = server.json("PATCH", "/api/sites/example.com/sitemap", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer) << c.body;
  }
  // The last case cleared the setting, so no "sitemap:1" key is left.
  EXPECT_FALSE(db::kv_get(*server.state().db, "sitemap:1"));
  // An unknown domain answers 404 even when the body would clear the setting.
  EXPECT_EQ(server.json("PATCH", "/api/sites/other.org/sitemap", R"({"url":""})").status, 404);
  // A body without `url` is refused with 422 by the body reader, using its own message rather than
  // the sitemap error.
  const auto wrong = server.json("PATCH", "/api/sites/example.com/sitemap", R"({"uri":""})");
  EXPECT_EQ(wrong.status, 422);
  EXPECT_EQ(
      wrong.body,
      "Failed to deserialize the JSON body into the target type: missing field `url` at line 1 "
      "column 10");
}

// The fake sitemap lists one page on the fake site, and both respond with 200.
TEST_F(SitemapRoutesTest, StartsOneCheckAtATimeInTheBackground) {
  site.on("/s.xml",
          FakeResponse{200, "<urlset><url><loc>" + site_url("/p") + "</loc></url></urlset>"});
  site.on("/p", FakeResponse{200, "<html>", "text/html"});
  db::kv_set(*server.state().db, "sitemap:1", site_url("/s.xml"));
  const auto now = core::now_unix();
  // The run row gets only a start time 600 seconds back and no end, so the site counts as busy.
  exec("INSERT INTO sitemap_runs (site_id, started_at) VALUES (1, " + std::to_string(now - 600) +
       ")");

  // An unknown domain is 404 before any running check is looked at.
  EXPECT_EQ(server.request("POST", "/api/sites/nowhere.org/sitemap/check").status, 404);
  const auto busy = server.request("POST", "/api/sites/example.com/sitemap/check");
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, R"({"error":"a sitemap check is already running"})");
  // The refused start added no run row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM sitemap_runs"), 1);

  // An unfinished run an hour old no longer counts.
  exec("UPDATE sitemap_runs SET started_at = " + std::to_string(now - 3600));
  // The stale run now started 3600 seconds back, so the same request is accepted with 202 and the
  // check goes to the task pool.
  const auto started = server.request("POST", "/api/sites/example.com/sitemap/check");
  EXPECT_EQ(started.status, 202);
  EXPECT_EQ(started.body, R"({"status":"started"})");

  // Waits for the background check, so the report below sees the finished run.
  server.state().tasks->drain();
  const auto report = server.request("GET", "/api/sites/example.com/sitemap");
  ASSERT_EQ(report.status, 200);
  const json r = json::parse(report.body);
  // One URL was listed and one was checked, and the one sitemap fetched is recorded by its URL.
  EXPECT_EQ(r["last_run"]["urls"], 1);
  EXPECT_EQ(r["last_run"]["checked"], 1);
  EXPECT_EQ(r["last_run"]["sitemaps"], json::array({site_url("/s.xml")}));
  // Nothing is running after the drain, and the page's 200 answer produced no problems.
  EXPECT_EQ(r["running"], false);
  EXPECT_EQ(r["sitemap_url"], site_url("/s.xml"));
  EXPECT_EQ(r["problems"], json::array());
  EXPECT_EQ(server.request("GET", "/api/sites/nowhere.org/sitemap").status, 404);
}

}  // namespace
}  // namespace kestrune::api
