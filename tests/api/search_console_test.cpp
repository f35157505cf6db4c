// The Search Console property list and sitemap submission over loopback, with fakes of Google's
// token endpoint and Search Console API on 127.0.0.1.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/token_cache.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "support/fake_server.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using support::FakeResponse;
using support::FakeServer;
using testing::TestServer;

constexpr const char* k_refused =
    R"({"error":"Google refused the submission: reconnect Google to grant sitemap access (the old )"
    R"(connection is read-only), and check the account owns the property"})";
constexpr const char* k_no_sitemap =
    R"j({"error":"run a sitemap check first (or set the sitemap URL)"})j";

core::Settings google_settings(const FakeServer& google, bool configured = true) {
  auto settings = testing::settings_with_token();
  settings.google = core::GoogleConfig{};
  if (configured) {
    settings.google->client_id = "client";
    settings.google->client_secret = "secret";
    settings.google->redirect_uri = "https://seo.example/oauth/google/callback";
  }
  settings.google->token_endpoint = google.url("/token");
  settings.google->api_base = google.url("/webmasters/v3");
  return settings;
}

class SearchConsoleTest : public ::testing::Test {
 protected:
  SearchConsoleTest() : server(google_settings(google)) {
    google.on("/token", FakeResponse::json(R"({"access_token":"at-1","expires_in":3600})"));
    exec(
        "INSERT INTO sites (domain, gsc_property, created_at) VALUES "
        "('example.com', 'https://example.com/', 0), ('bare.org', NULL, 0)");
  }

  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  void connect() { db::kv_set(*server.state().db, "google:refresh_token", "refresh-1"); }
  testing::HttpResponse submit(const std::string& domain = "example.com") {
    return server.request("POST", "/api/sites/" + domain + "/sitemap/submit");
  }
  // The PUT requests Google received.
  std::vector<support::FakeRequest> puts() {
    std::vector<support::FakeRequest> out;
    for (auto& r : google.requests())
      if (r.method == "PUT") out.push_back(r);
    return out;
  }

  FakeServer google;
  TestServer server;
};

TEST_F(SearchConsoleTest, SubmitRefusesInOrderBeforeAskingGoogle) {
  struct Step {
    std::string setup;  // SQL run before the request ("connect" stores the refresh token)
    std::string domain;
    int status;
    std::string body;
  } steps[] = {
      {"", "unknown.org", 404, R"({"error":"site not found"})"},
      // No property wins over no Google connection.
      {"", "bare.org", 422, R"({"error":"set the site's Search Console property first"})"},
      {"", "example.com", 422, R"({"error":"connect Google first"})"},
      {"connect", "example.com", 422, k_no_sitemap},
      // A run still going on, a failed run and a run that read no sitemap give no sitemap.
      {"INSERT INTO sitemap_runs (site_id, started_at, finished_at, sitemaps, error) VALUES "
       "(1, 1, NULL, '[\"https://example.com/running.xml\"]', NULL), "
       "(1, 2, 3, '[\"https://example.com/failed.xml\"]', 'invalid sitemap URL'), "
       "(1, 4, 5, '[]', NULL)",
       "example.com", 422, k_no_sitemap},
      {"INSERT INTO sitemap_runs (site_id, started_at, finished_at, sitemaps) VALUES "
       "(1, 6, 7, '{\"a\":1}'), (1, 8, 9, '[1]')",
       "example.com", 422, k_no_sitemap},
      {"INSERT INTO kv (key, value, updated_at) VALUES ('sitemap:1', '', 0)", "example.com", 422,
       k_no_sitemap},
  };
  for (const auto& s : steps) {
    if (s.setup == "connect")
      connect();
    else if (!s.setup.empty())
      exec(s.setup);
    auto r = submit(s.domain);
    EXPECT_EQ(r.status, s.status) << s.setup << " " << s.domain << ": " << r.body;
    EXPECT_EQ(r.body, s.body) << s.setup;
  }
  EXPECT_EQ(google.request_count(), 0u);

  // Google not configured: the same refusal as without a connection, even when connected.
  FakeServer other;
  TestServer unconfigured(google_settings(other, /*configured=*/false));
  {
    auto conn = unconfigured.state().db->acquire();
    conn->exec(
        "INSERT INTO sites (domain, gsc_property, created_at) VALUES ('example.com', "
        "'sc-domain:example.com', 0)");
  }
  db::kv_set(*unconfigured.state().db, "google:refresh_token", "refresh-1");
  auto r = unconfigured.request("POST", "/api/sites/example.com/sitemap/submit");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"error":"connect Google first"})");
}

TEST_F(SearchConsoleTest, SubmitsTheFirstSitemapOfTheNewestGoodRunAsOneEncodedSegment) {
  connect();
  exec(
      "INSERT INTO sitemap_runs (site_id, started_at, finished_at, sitemaps, error) VALUES "
      "(1, 1, 2, '[\"https://example.com/old.xml\"]', NULL), "
      "(1, 3, 4, '[\"https://example.com/sitemap index.xml\",\"https://example.com/b.xml\"]', "
      "NULL), "
      "(1, 5, 6, '[\"https://example.com/failed.xml\"]', 'boom'), "
      "(1, 7, NULL, '[\"https://example.com/running.xml\"]', NULL)");
  google.on(
      "/webmasters/v3/sites/https://example.com//sitemaps/https://example.com/sitemap "
      "index.xml",
      FakeResponse(204));
  auto r = submit();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"submitted":["https://example.com/sitemap index.xml"]})");
  auto sent = puts();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].target,
            "/webmasters/v3/sites/https:%2F%2Fexample.com%2F/sitemaps/"
            "https:%2F%2Fexample.com%2Fsitemap%20index.xml");
  ASSERT_TRUE(sent[0].header("authorization"));
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer at-1");
  EXPECT_TRUE(sent[0].body.empty());

  // A stored sitemap URL wins over the runs; a domain property stays as it is.
  exec("UPDATE sites SET gsc_property = 'sc-domain:example.com' WHERE id = 1");
  db::kv_set(*server.state().db, "sitemap:1", "https://example.com/set.xml");
  google.on("/webmasters/v3/sites/sc-domain:example.com/sitemaps/https://example.com/set.xml",
            FakeResponse(200, "{}", "application/json"));
  r = submit();
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"submitted":["https://example.com/set.xml"]})");
  EXPECT_EQ(
      puts().back().target,
      "/webmasters/v3/sites/sc-domain:example.com/sitemaps/https:%2F%2Fexample.com%2Fset.xml");
}

TEST_F(SearchConsoleTest, GoogleFailuresOfTheSubmission) {
  connect();
  db::kv_set(*server.state().db, "sitemap:1", "https://example.com/s.xml");
  const std::string path =
      "/webmasters/v3/sites/https://example.com//sitemaps/https://example.com/s.xml";
  struct {
    FakeResponse answer;
    int status;
    std::string body;
  } cases[] = {
      {FakeResponse(403, "forbidden"), 422, k_refused},
      {FakeResponse(404, "Not Found"), 502, R"({"error":"upstream 404: Not Found"})"},
      {FakeResponse(500, std::string(600, 'e')), 502,
       R"({"error":"upstream 500: )" + std::string(500, 'e') + R"("})"},
      // The access token quoted back in an error is removed, as from every upstream error.
      {FakeResponse(400, "bad token at-1 (Bearer%20at-1)"), 502,
       R"x({"error":"upstream 400: bad token [redacted] (Bearer%20[redacted])"})x"},
  };
  for (const auto& c : cases) {
    google.on(path, c.answer);
    auto r = submit();
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body, c.body);
  }
  // A refused token refresh is answered as it comes.
  {
    std::lock_guard lock(server.state().google_token->mutex);
    server.state().google_token->token.reset();
  }
  google.on("/token", FakeResponse(400, R"({"error":"invalid_grant"})"));
  auto r = submit();
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, R"({"error":"upstream 400: {\"error\":\"invalid_grant\"}"})");
}

TEST_F(SearchConsoleTest, PropertiesPassGooglesSiteEntriesOn) {
  auto not_connected = server.request("GET", "/api/google/properties");
  EXPECT_EQ(not_connected.status, 422);
  EXPECT_EQ(not_connected.body, R"({"error":"Google is not connected"})");

  connect();
  struct {
    FakeResponse answer;
    int status;
    std::string body;
  } cases[] = {
      {FakeResponse::json(
           R"({"siteEntry":[{"siteUrl":"sc-domain:example.com","permissionLevel":"siteOwner"},
                            {"siteUrl":"https://example.com/","extra":[1,2]}]})"),
       200,
       R"([{"permissionLevel":"siteOwner","siteUrl":"sc-domain:example.com"},)"
       R"({"extra":[1,2],"siteUrl":"https://example.com/"}])"},
      {FakeResponse::json("{}"), 200, "[]"},
      {FakeResponse::json(R"({"siteEntry":{"siteUrl":"x"}})"), 200, "[]"},
      {FakeResponse::json("[]"), 200, "[]"},
      {FakeResponse(503, "unavailable"), 502, R"({"error":"upstream 503: unavailable"})"},
      {FakeResponse(200, "<html>", "text/html"), 422, R"({"error":"invalid JSON from upstream: )"},
  };
  for (const auto& c : cases) {
    google.on("/webmasters/v3/sites", c.answer);
    auto r = server.request("GET", "/api/google/properties");
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.body.rfind(c.body, 0), 0u) << r.body;
  }
  auto sent = google.requests_to("/webmasters/v3/sites");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(*sent[0].header("authorization"), "Bearer at-1");

  FakeServer other;
  TestServer unconfigured(google_settings(other, /*configured=*/false));
  auto r = unconfigured.request("GET", "/api/google/properties");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      R"j({"error":"Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)"})j");
  EXPECT_EQ(server.request("GET", "/api/google/properties", "", {}).status, 401);
}

}  // namespace
}  // namespace kestrune::api
