// Access tokens (refresh, cache, expiry), form bodies and Search Console addresses.
#include "google/token.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "core/text.hpp"
#include "core/token_cache.hpp"
#include "db/kv.hpp"
#include "google/fake_google.hpp"
#include "google/search_console.hpp"
#include "support/errors.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::google {
namespace {

using nlohmann::json;
using testing::FakeGoogle;

// A fixed start for the clock. Every expiry below is an offset from it.
constexpr std::int64_t k_token_now = 1'800'000'000;

core::Settings configured(std::string api_base = {}) {
  core::Settings settings;
  settings.google = core::GoogleConfig{};
  settings.google->client_id = "id";
  settings.google->client_secret = "secret";
  settings.google->redirect_uri = "https://x/cb";
  settings.google->api_base = std::move(api_base);
  return settings;
}

// Each segment becomes one path segment. '/' and other reserved or unsafe bytes are
// percent-encoded byte by byte (so ü becomes %C3%BC), while ':' and '^' stay. "." and ".." are
// dropped, tab and newline are removed, and an empty list yields the bare base.
TEST(GoogleApiUrl, AppendsEachSegmentAsOneEncodedSegment) {
  const auto settings = configured();
  const std::string base = "https://www.googleapis.com/webmasters/v3";
  struct {
    std::vector<std::string_view> segments;
    std::string expected;
  } cases[] = {
      {{"sites", "sc-domain:example.com", "searchAnalytics", "query"},
       "/sites/sc-domain:example.com/searchAnalytics/query"},
      {{"sites", "https://example.com/", "sitemaps", "https://example.com/sitemap.xml"},
       "/sites/https:%2F%2Fexample.com%2F/sitemaps/https:%2F%2Fexample.com%2Fsitemap.xml"},
      {{"a", ".", "..", "b"}, "/a/b"},
      {{"50%", "a b", "q?#", "<\"`{}>"}, "/50%25/a%20b/q%3F%23/%3C%22%60%7B%7D%3E"},
      {{"tab\there\n", "back\\slash", "caret^ok", "ü"}, "/tabhere/back%5Cslash/caret^ok/%C3%BC"},
      {{"\x01\x7f"}, "/%01%7F"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(google_api_url(settings, c.segments), base + c.expected) << c.expected;
  }
  // A trailing slash on api_base does not double the separator.
  EXPECT_EQ(google_api_url(configured("http://127.0.0.1:9/v3/"), {"sites"}),
            "http://127.0.0.1:9/v3/sites");
  // Settings without a Google section make the call throw instead of building an address.
  EXPECT_EQ(support::app_error_of([&] { google_api_url(core::Settings{}, {"sites"}); }).text(),
            "Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)");
}

// The clock reads m_now through this, so a test moves time by assigning m_now. The destructor
// resets the clock before that pointer dangles.
class TokenTest : public ::testing::Test {
 protected:
  TokenTest() {
    core::set_clock_for_tests(
        [this] { return std::chrono::system_clock::time_point(std::chrono::seconds(m_now)); });
    state = app::open_state(fake.settings(), dir.file("seo.sqlite"));
  }
  ~TokenTest() override { core::set_clock_for_tests({}); }

  // The cache is read under its own mutex, the same lock the token code takes.
  std::optional<core::CachedToken> cached() {
    std::lock_guard lock(state.google_token->mutex);
    return state.google_token->token;
  }
  std::size_t token_requests() const { return fake.server.requests_to("/token").size(); }

  std::int64_t m_now = k_token_now;
  testing::TempDir dir;
  FakeGoogle fake;
  core::AppState state;
};

// expires_at is now + expires_in - 60. An expires_in that is missing, or is not an integer that
// fits int64 (3599.0, "3599", null, 2^63), counts as 3600, giving now + 3540. A negative value
// goes below now, and a sum past the int64 maximum stops at the maximum.
TEST_F(TokenTest, ExpiryComesFromExpiresInLessAMinute) {
  struct {
    std::string answer;
    std::int64_t expires_at;
  } cases[] = {
      {R"({"access_token":"t","expires_in":3599})", k_token_now + 3539},
      {R"({"access_token":"t"})", k_token_now + 3540},
      {R"({"access_token":"t","expires_in":3599.0})", k_token_now + 3540},
      {R"({"access_token":"t","expires_in":"3599"})", k_token_now + 3540},
      {R"({"access_token":"t","expires_in":null})", k_token_now + 3540},
      {R"({"access_token":"t","expires_in":9223372036854775808})", k_token_now + 3540},
      {R"({"access_token":"t","expires_in":-100})", k_token_now - 160},
      {R"({"access_token":"t","expires_in":9223372036854775807})",
       std::numeric_limits<std::int64_t>::max()},
      {R"({"access_token":"t","expires_in":-9223372036854775808})",
       std::numeric_limits<std::int64_t>::min() + k_token_now - 60},
  };
  for (const auto& c : cases) {
    store_google_token(state, json::parse(c.answer));
    ASSERT_TRUE(cached()) << c.answer;
    EXPECT_EQ(cached()->expires_at, c.expires_at) << c.answer;
  }
  // Answers without a string token leave the cache as it was.
  for (const auto* answer : {R"({"expires_in":10})", R"({"access_token":5})", "[]", "\"t\""}) {
    store_google_token(state, json::parse(R"({"access_token":"kept","expires_in":100})"));
    store_google_token(state, json::parse(answer));
    EXPECT_EQ(cached()->access_token, "kept") << answer;
    EXPECT_EQ(cached()->expires_at, k_token_now + 40) << answer;
  }
}

// The refresh token is form-encoded ("/" becomes %2F and "+" becomes %2B), and the client id and
// secret come from the fake's settings. With expires_in 3599, expires_at is now + 3539.
TEST_F(TokenTest, RefreshesOncePerLifetimeWithTheStoredRefreshToken) {
  db::kv_set(*state.db, "google:refresh_token", "1//r+t");
  EXPECT_EQ(google_access_token(state), testing::k_access_token);
  ASSERT_EQ(token_requests(), 1u);
  const auto request = fake.server.requests_to("/token")[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(*request.header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(request.body,
            "refresh_token=1%2F%2Fr%2Bt&client_id=client-id.apps&client_secret=client-secret-XYZ&"
            "grant_type=refresh_token");

  m_now = k_token_now + 3538;  // still valid: cached
  EXPECT_EQ(google_access_token(state), testing::k_access_token);
  EXPECT_EQ(token_requests(), 1u);
  // At exactly expires_at the cached token is already treated as stale, so a second /token request
  // is made.
  m_now = k_token_now + 3539;  // expires_at itself counts as expired
  EXPECT_EQ(google_access_token(state), testing::k_access_token);
  EXPECT_EQ(token_requests(), 2u);
}

// expires_in 30 gives expires_at = now - 30, already past. The fresh token is still returned, but
// it is never served from the cache, so each call refreshes.
TEST_F(TokenTest, AnAlreadyExpiredAnswerIsReturnedOnceThenRefreshed) {
  db::kv_set(*state.db, "google:refresh_token", "r");
  fake.server.on("/token", support::FakeResponse::json(R"({"access_token":"n","expires_in":30})"));
  EXPECT_EQ(google_access_token(state), "n");
  EXPECT_EQ(google_access_token(state), "n");
  EXPECT_EQ(token_requests(), 2u);
}

TEST_F(TokenTest, FailuresLeaveTheRefreshTokenAndCache) {
  // Long enough that its redaction from an error body cannot touch the body's own words.
  db::kv_set(*state.db, "google:refresh_token", "1//refresh-token");
  // expires_in 0 puts expires_at at now - 60, so every call in the loop goes to /token and meets
  // the failing answer.
  store_google_token(state, json::parse(R"({"access_token":"old","expires_in":0})"));
  struct {
    support::FakeResponse answer;
    std::string message;
  } cases[] = {
      {support::FakeResponse(400, R"({"error":"invalid_grant"})"),
       R"(upstream 400: {"error":"invalid_grant"})"},
      {support::FakeResponse::json(R"({"expires_in":3599})"), "Google returned no access token"},
      {support::FakeResponse::json("not json"), "invalid JSON from upstream: "},
  };
  for (const auto& c : cases) {
    fake.server.on("/token", c.answer);
    try {
      google_access_token(state);
      ADD_FAILURE() << c.message;
    } catch (const core::AppError& e) {
      // rfind(message, 0) == 0 checks only the prefix. The JSON case's message ends where the
      // parser's own text begins.
      EXPECT_EQ(e.text().rfind(c.message, 0), 0u) << e.text();
      EXPECT_EQ(e.text().find(testing::k_client_secret), std::string::npos);
    }
    EXPECT_EQ(cached()->access_token, "old");
    EXPECT_TRUE(db::kv_get(*state.db, "google:refresh_token"));
  }
}

// The echo puts the target, body and headers into the error message. The refresh error must still
// show grant_type, proving the body was quoted, but not the secrets.
TEST_F(TokenTest, EchoedRequestsCarryNoSecretIntoTheError) {
  // A token endpoint and an API that quote the whole request back in their error bodies.
  const auto echo = [](const support::FakeRequest& r) {
    std::string text = r.target + " " + r.body;
    for (const auto& [name, value] : r.headers) text += " " + name + ": " + value;
    return support::FakeResponse::json(json{{"error", {{"message", text}}}}.dump(), 400);
  };
  db::kv_set(*state.db, "google:refresh_token", "1//r+t/REFRESH");
  fake.server.on("/token", echo);
  const std::string refresh_error =
      support::app_error_of([&] { google_access_token(state); }).text();
  EXPECT_NE(refresh_error.find("grant_type=refresh_token"), std::string::npos) << refresh_error;
  for (const char* secret : {"REFRESH", "client-secret-XYZ"})
    EXPECT_EQ(refresh_error.find(secret), std::string::npos) << refresh_error;

  {
    std::lock_guard lock(state.google_token->mutex);
    // A token valid for 600 more seconds lets list_properties_json call the API without a refresh,
    // so the echoed authorization header carries this token.
    state.google_token->token = core::CachedToken{"ya29.ACCESS/tok", k_token_now + 600};
  }
  fake.server.on("/webmasters/v3/sites", echo);
  const std::string api_error = support::app_error_of([&] { list_properties_json(state); }).text();
  EXPECT_NE(api_error.find("Bearer [redacted]"), std::string::npos) << api_error;
  EXPECT_EQ(api_error.find("ACCESS"), std::string::npos) << api_error;
}

// No refresh token is stored yet, so the call refuses before any request.
TEST_F(TokenTest, RefusesWithoutConnectionOrConfiguration) {
  EXPECT_EQ(support::app_error_of([&] { google_access_token(state); }).text(),
            "Google is not connected");
  EXPECT_EQ(token_requests(), 0u);

  // The copy differs from state only in its empty settings, so the refusal below comes from the
  // missing configuration even though a refresh token is now stored.
  core::AppState bare = state;
  bare.settings = std::make_shared<const core::Settings>();
  db::kv_set(*state.db, "google:refresh_token", "r");
  EXPECT_EQ(support::app_error_of([&] { google_access_token(bare); }).text(),
            "Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)");
  // A valid cached token is handed out before any of those checks.
  store_google_token(bare, json::parse(R"({"access_token":"c","expires_in":3600})"));
  EXPECT_EQ(google_access_token(bare), "c");
  EXPECT_EQ(token_requests(), 0u);
}

}  // namespace
}  // namespace kestrune::google
