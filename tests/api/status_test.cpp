// GET /api/status: what is configured, never a secret.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "dataforseo/config.hpp"
#include "db/kv.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::TestServer;

TEST(Status, NothingConfigured) {
  TestServer server;
  // Default settings give false flags, a null dataforseo and no engines. The body is compared as
  // exact text with its keys in alphabetical order.
  auto response = server.request("GET", "/api/status");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.header("content-type"), "application/json");
  EXPECT_EQ(response.body,
            R"({"ahrefs":false,"dataforseo":null,"engines":[],"google_configured":false,)"
            R"("google_connected":false,"moz":false,"openpagerank":false,"schedule":false})");
}

TEST(Status, ShowsEveryConfiguredServiceWithoutItsSecrets) {
  auto settings = testing::settings_with_token();
  // Only name, model and web_search of each engine reach the answer, in the order the engines are
  // configured.
  settings.engines = {{"perplexity", "sonar", "pplx-secret", "https://p", true, {}},
                      {"openai", "gpt", "sk-secret", "https://o", false, {}}};
  core::GoogleConfig google;
  google.client_id = "id";
  google.client_secret = "google-secret";
  google.redirect_uri = "https://x/cb";
  google.pagespeed_key = "ps-secret";
  settings.google = google;
  settings.openpagerank_key = "opr-secret";
  settings.ahrefs_key = "ahrefs-secret";
  settings.moz = {{"moz-id", "moz-secret"}};
  dataforseo::DataForSeoConfig dfs;
  dfs.login = "env-login";
  dfs.password = "dfs-secret";
  dfs.location_code = 2276;
  dfs.language_code = "de";
  dfs.max_keywords = 100;
  settings.dataforseo = dfs;
  settings.schedule = true;
  TestServer server(settings);

  // Each call makes a fresh request, so later checks see the kv changes made in between.
  auto status = [&] { return server.request("GET", "/api/status").body; };
  auto first = status();
  // No configured secret, nor the server's bearer token, may appear anywhere in the body.
  for (auto secret : {"pplx-secret", "sk-secret", "google-secret", "ps-secret", "opr-secret",
                      "ahrefs-secret", "moz-secret", "dfs-secret", testing::k_test_token})
    EXPECT_EQ(first.find(secret), std::string::npos) << secret;
  // dataforseo shows the login, codes and keyword limit with source "env", and leaves out the
  // password.
  EXPECT_EQ(first,
            R"({"ahrefs":true,"dataforseo":{"language_code":"de","location_code":2276,)"
            R"("login":"env-login","max_keywords":100,"source":"env"},"engines":[{"model":"sonar",)"
            R"("name":"perplexity","web_search":true},{"model":"gpt","name":"openai",)"
            R"("web_search":false}],"google_configured":true,"google_connected":false,)"
            R"("moz":true,"openpagerank":true,"schedule":true})");

  auto& pool = *server.state().db;
  // With Google configured, a stored refresh token makes google_connected true, even when the
  // stored value is empty.
  db::kv_set(pool, "google:refresh_token", "");
  EXPECT_EQ(json::parse(status())["google_connected"], true);

  // A saved copy wins when it reads as a whole record; an unreadable one is ignored.
  db::kv_set(
      pool, "dataforseo",
      R"({"login":"saved","password":"p","location_code":2840,"language_code":"en","max_keywords":5})");
  // A complete saved record replaces the env values and reports source "settings", still without
  // the password.
  EXPECT_EQ(json::parse(status())["dataforseo"], json({{"language_code", "en"},
                                                       {"location_code", 2840},
                                                       {"login", "saved"},
                                                       {"max_keywords", 5},
                                                       {"source", "settings"}}));
  // Without language_code and max_keywords the saved record cannot be read, so the env values are
  // reported again.
  db::kv_set(pool, "dataforseo", R"({"login":"saved","password":"p","location_code":2840})");
  EXPECT_EQ(json::parse(status())["dataforseo"]["source"], "env");
}

// Only a pagespeed key is set, with no client id, secret or redirect. Google then counts as not
// configured, and a stored refresh token does not make it connected.
TEST(Status, GoogleCountsAsConnectedOnlyWhenConfigured) {
  auto settings = testing::settings_with_token();
  settings.google = core::GoogleConfig{};
  settings.google->pagespeed_key = "pagespeed-key";
  TestServer server(settings);
  db::kv_set(*server.state().db, "google:refresh_token", "stale");
  auto body = json::parse(server.request("GET", "/api/status").body);
  EXPECT_EQ(body["google_configured"], false);
  EXPECT_EQ(body["google_connected"], false);
}

}  // namespace
}  // namespace kestrune::api
