// The Google connection through the real admin server: consent address, callback page,
// disconnect.
#include "google/oauth.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/text.hpp"
#include "core/token_cache.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "google/fake_google.hpp"

namespace kestrune::google {
namespace {

using nlohmann::json;
using testing::FakeGoogle;
using testing::TestServer;

// Path part of the redirect address that FakeGoogle::settings configures, so callback requests
// reach the route Google would redirect the browser to.
constexpr const char* k_callback = "/oauth/google/callback";

// Builds the expected result page by plain concatenation with no escaping, so callers pass title
// and message already in their escaped form.
std::string page(std::string_view title, std::string_view message) {
  return "<!doctype html><meta charset=utf-8><title>" + std::string(title) +
         "</title><body style=\"font-family:system-ui;padding:3rem\"><h1>" + std::string(title) +
         "</h1><p>" + std::string(message) + "</p><p>You can close this tab.</p>";
}

// "&" must be escaped before "<" and ">", or "&lt;" would come out as "&amp;lt;" for a plain "<";
// the input "&lt;" becoming "&amp;lt;" shows each ampersand is escaped exactly once, while double
// and single quotes pass through unchanged.
TEST(OAuthPage, EscapesAmpersandFirstThenBrackets) {
  EXPECT_EQ(oauth_result_page("a<b>", "x & &lt; \"q\" 'y'"),
            page("a&lt;b&gt;", "x &amp; &amp;lt; \"q\" 'y'"));
}

// Two successive states must differ; this catches a fixed or reused value, not weak randomness.
TEST(OAuthState, FortyEightLowerHexDigitsNeverRepeated) {
  const auto a = new_oauth_state();
  EXPECT_EQ(a.size(), 48u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, new_oauth_state());
}

class OAuthTest : public ::testing::Test {
 protected:
  // fake is declared before server, so it is built first and fake.settings() already has the
  // fake's URLs when server is constructed.
  OAuthTest() : server(fake.settings()) {}

  // The state parameter of a new consent address.
  std::string consent_state() {
    const auto r = server.request("GET", "/api/google/auth-url");
    EXPECT_EQ(r.status, 200) << r.body;
    const std::string url = json::parse(r.body).at("url");
    // State is the last parameter of the address, so everything after the last "state=" is its
    // value; 6 is the length of "state=".
    return url.substr(url.rfind("state=") + 6);
  }
  testing::HttpResponse callback(const std::string& query) {
    // The two empty arguments are what make the auth-url request in the last test get 401, so the
    // callback is sent without them and must still answer.
    return server.request("GET", std::string(k_callback) + "?" + query, {}, {});
  }
  std::optional<std::string> cached_token() {
    // The cache is shared with the running server, so its mutex is held while the token is read.
    std::lock_guard lock(server.state().google_token->mutex);
    if (!server.state().google_token->token) return std::nullopt;
    return server.state().google_token->token->access_token;
  }
  std::optional<std::string> refresh_token() {
    // The refresh token is persisted in the key-value table under this key, separately from the
    // in-memory access token.
    return db::kv_get(*server.state().db, "google:refresh_token");
  }

  FakeGoogle fake;
  TestServer server;
};

TEST_F(OAuthTest, ConsentThenCallbackConnects) {
  const auto r = server.request("GET", "/api/google/auth-url");
  ASSERT_EQ(r.status, 200);
  const std::string url = json::parse(r.body).at("url");
  const std::string state = url.substr(url.rfind("state=") + 6);
  EXPECT_EQ(url,
            "https://accounts.example/o/auth?client_id=client-id.apps&redirect_uri=http%3A%2F%2F"
            "127.0.0.1%2Foauth%2Fgoogle%2Fcallback&response_type=code&scope=https%3A%2F%2F"
            "www.googleapis.com%2Fauth%2Fwebmasters&access_type=offline&prompt=consent&"
            "include_granted_scopes=true&state=" +
                state);
  EXPECT_EQ(state.size(), 48u);
  EXPECT_EQ(r.body.find(testing::k_client_secret), std::string::npos);

  // "4%2F0A-code" decodes to "4/0A-code" and is re-encoded in the token exchange body below; the
  // extra scope parameter is accepted and ignored.
  const auto done = callback("code=4%2F0A-code&state=" + state + "&scope=x");
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(done.header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(done.body,
            page("Search Console connected", "kestrune can now read your Search Console data."));
  // Exactly one token request: the code exchange, which makes the fake return a refresh token as
  // well.
  const auto exchange = fake.server.requests_to("/token");
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_EQ(exchange[0].body,
            "code=4%2F0A-code&client_id=client-id.apps&client_secret=client-secret-XYZ&"
            "redirect_uri=http%3A%2F%2F127.0.0.1%2Foauth%2Fgoogle%2Fcallback&"
            "grant_type=authorization_code");
  // A successful exchange both stores the refresh token and fills the access-token cache.
  EXPECT_EQ(refresh_token(), testing::k_refresh_token);
  EXPECT_EQ(cached_token(), testing::k_access_token);
  const auto status = json::parse(server.request("GET", "/api/status").body);
  EXPECT_EQ(status.at("google_connected"), true);

  // The state served once.
  EXPECT_EQ(callback("code=c&state=" + state).body,
            page("Connection failed", "invalid or expired OAuth state"));
}

TEST_F(OAuthTest, RefusedCallbacksShowEscapedPagesAndKeepTheirState) {
  const auto state = consent_state();
  struct {
    std::string query;
    std::string message;
  } cases[] = {
      {"error=access_denied%3Cscript%3E%26lt%3B&code=c&state=" + state,
       "Google returned: access_denied&lt;script&gt;&amp;lt;"},
      {"state=" + state, "missing code or state"},
      {"code=c", "missing code or state"},
      {"code=c&state=0123", "invalid or expired OAuth state"},
  };
  // Each refusal is a 400 HTML page; the error value is URL-decoded and then escaped, e.g.
  // "%26lt%3B" becomes "&lt;" and then "&amp;lt;".
  for (const auto& c : cases) {
    const auto r = callback(c.query);
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, page("Connection failed", c.message)) << c.query;
  }
  // All refusals happen before any token exchange.
  EXPECT_EQ(fake.server.request_count(), 0u);
  // A repeated parameter is rejected while parsing the query string, with a plain-text body rather
  // than the HTML page.
  const auto twice = callback("code=a&code=b&state=" + state);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(twice.body, "Failed to deserialize query string: duplicate field `code`");
  // None of these used the state.
  EXPECT_EQ(callback("code=c&state=" + state).status, 200);
}

// "edge" is exactly 600 seconds old and refused, "fresh" is 598 and accepted; the two-second gap
// allows for the clock advancing between now_unix and the check.
TEST_F(OAuthTest, StatesExpireAfterSixHundredSeconds) {
  const std::int64_t now = core::now_unix();
  {
    // The connection lives only in this block, so it goes back to the pool before the callbacks
    // need it.
    auto conn = server.state().db->acquire();
    conn->execute("INSERT INTO oauth_states (state, created_at) VALUES (?, ?), (?, ?)", "edge",
                  now - 600, "fresh", now - 598);
  }
  EXPECT_EQ(callback("code=c&state=edge").body,
            page("Connection failed", "invalid or expired OAuth state"));
  EXPECT_EQ(callback("code=c&state=fresh").status, 200);
}

TEST_F(OAuthTest, ExchangeFailuresAreShownAndStoreNothing) {
  struct {
    support::FakeResponse answer;
    std::string message;
  } cases[] = {
      {support::FakeResponse(400, "<bad & code>"), "upstream 400: &lt;bad &amp; code&gt;"},
      {support::FakeResponse::json(R"({"access_token":"a"})"), "Google returned no refresh token"},
  };
  for (const auto& c : cases) {
    // Replaces the fake's token answer for this case; each case also takes a new state from
    // consent_state.
    fake.server.on("/token", c.answer);
    EXPECT_EQ(callback("code=c&state=" + consent_state()).body,
              page("Connection failed", c.message));
  }
  // Neither a 400 nor an answer lacking a refresh token may leave a token stored or cached.
  EXPECT_FALSE(refresh_token());
  EXPECT_FALSE(cached_token());
}

TEST_F(OAuthTest, DisconnectRevokesForgetsAndEmptiesTheCache) {
  ASSERT_EQ(callback("code=c&state=" + consent_state()).status, 200);
  const auto r = server.request("DELETE", "/api/google");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  const auto revoke = fake.server.requests_to("/revoke");
  ASSERT_EQ(revoke.size(), 1u);
  // Revocation sends the stored refresh token as a form body.
  EXPECT_EQ(revoke[0].body, std::string("token=") + testing::k_refresh_token);
  EXPECT_FALSE(refresh_token());
  EXPECT_FALSE(cached_token());

  // Nothing stored: nothing sent.
  EXPECT_EQ(server.request("DELETE", "/api/google").status, 204);
  // With no stored token the second disconnect still answers 204 but makes no revocation request.
  EXPECT_EQ(fake.server.requests_to("/revoke").size(), 1u);
}

TEST(OAuthDisconnect, GoesOnWhenGoogleCannotBeReached) {
  FakeGoogle fake;
  auto settings = fake.settings();
  // Port 1 on the loopback address has no listener, so the revocation request fails to connect.
  settings.google->revoke_endpoint = "http://127.0.0.1:1/revoke";
  TestServer server(settings);
  // The refresh token is stored directly instead of going through the callback.
  db::kv_set(*server.state().db, "google:refresh_token", "r");
  EXPECT_EQ(server.request("DELETE", "/api/google").status, 204);
  EXPECT_FALSE(db::kv_get(*server.state().db, "google:refresh_token"));
}

// A TestServer with default settings has no Google configuration.
TEST(OAuthNotConfigured, RefusesTheConsentAddressAndTheCallback) {
  TestServer server;
  const auto r = server.request("GET", "/api/google/auth-url");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(
      r.body,
      R"x({"error":"Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)"})x");
  // The callback reports the same configuration message, but as an HTML page.
  EXPECT_EQ(server.request("GET", "/oauth/google/callback?code=c&state=s", {}, {}).body,
            page("Connection failed",
                 "Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)"));
  // Without the default credentials the auth-url route answers 401.
  EXPECT_EQ(server.request("GET", "/api/google/auth-url", {}, {}).status, 401);
}

}  // namespace
}  // namespace kestrune::google
