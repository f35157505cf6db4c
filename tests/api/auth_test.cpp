// The bearer-token check in front of every admin route.
#include "api/auth.hpp"

#include <gtest/gtest.h>

#include "app/build_router.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::HttpConnection;
using testing::k_test_token;
using testing::raw_request;
using testing::TestServer;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Every case sends GET /api/status with its own header list. Only the exact "Bearer " plus token
// is accepted, and the header name is matched without regard to case. Scheme case, extra or
// different whitespace, any extra or missing byte, and a trailing non-ASCII byte all fail. With
// two Authorization headers, only the first one decides: correct then wrong gives 200, wrong then
// correct gives 401.
TEST(AdminToken, OnlyTheExactBearerHeaderIsAccepted) {
  TestServer server;
  const std::string token = k_test_token;
  struct {
    const char* name;
    Headers headers;
    int status;
  } cases[] = {
      {"exact", {{"Authorization", "Bearer " + token}}, 200},
      {"header name in any case", {{"AUTHORIZATION", "Bearer " + token}}, 200},
      {"no header", {}, 401},
      {"lower-case scheme", {{"Authorization", "bearer " + token}}, 401},
      {"two spaces", {{"Authorization", "Bearer  " + token}}, 401},
      {"tab instead of space", {{"Authorization", "Bearer\t" + token}}, 401},
      {"trailing space", {{"Authorization", "Bearer " + token + " "}}, 401},
      {"token alone", {{"Authorization", token}}, 401},
      {"scheme alone", {{"Authorization", "Bearer"}}, 401},
      {"scheme and space", {{"Authorization", "Bearer "}}, 401},
      {"one byte short", {{"Authorization", "Bearer " + token.substr(1)}}, 401},
      {"one byte long", {{"Authorization", "Bearer " + token + "x"}}, 401},
      {"last byte differs",
       {{"Authorization", "Bearer " + token.substr(0, token.size() - 1) + "X"}},
       401},
      {"non-ASCII byte", {{"Authorization", "Bearer " + token + "\xC3\xA9"}}, 401},
      {"correct first, wrong second",
       {{"Authorization", "Bearer " + token}, {"Authorization", "Bearer wrong"}},
       200},
      {"wrong first, correct second",
       {{"Authorization", "Bearer wrong"}, {"Authorization", "Bearer " + token}},
       401},
  };
  for (const auto& c : cases) {
    auto response = server.request("GET", "/api/status", "", c.headers);
    EXPECT_EQ(response.status, c.status) << c.name;
    // Every refusal has the same body and content type and no WWW-Authenticate header, so a caller
    // cannot tell from the response which part of the header was wrong.
    if (c.status == 401) {
      EXPECT_EQ(response.body, R"({"error":"unauthorized"})") << c.name;
      EXPECT_EQ(response.header("content-type"), "application/json") << c.name;
      EXPECT_FALSE(response.header("www-authenticate")) << c.name;
    }
  }
}

// Default Settings has no token. The router is app's own router plus one extra route registered
// with Access::Open, which lets the check below tell admin routes apart from open ones.
TEST(AdminToken, WithoutAConfiguredTokenEveryAdminRouteIsDisabled) {
  TestServer server{core::Settings{}, [](const core::AppState& state) {
                      Router router = app::build_router(state);
                      router.add("GET", "/oauth/test", Access::Open,
                                 [](Request&) { return Response::text(200, "ok"); });
                      return router;
                    }};
  // All three header sets, including the one from bearer(""), give 404 with the disabled message,
  // never 401 or 200. A server without a token therefore refuses admin routes outright instead of
  // checking the header.
  for (const auto& headers : {Headers{}, testing::bearer(), testing::bearer("")}) {
    for (const auto& [method, target] :
         {std::pair{"GET", "/api/status"}, {"GET", "/api/sites"}, {"DELETE", "/api/sites/a.com"}}) {
      auto response = server.request(method, target, "", headers);
      EXPECT_EQ(response.status, 404) << target;
      EXPECT_EQ(response.body, R"x({"error":"admin API disabled (no api token configured)"})x");
    }
  }
  // A route without the token check, as the OAuth callback is, keeps working.
  EXPECT_EQ(server.request("GET", "/oauth/test", "", {}).status, 200);
}

// The result is true only when length and every byte match. The embedded-NUL pair shows that the
// whole string_view is compared, not just the bytes up to the first NUL.
TEST(AdminToken, ConstantTimeEqualCompares) {
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ab"));
  EXPECT_FALSE(constant_time_equal(std::string_view("a\0c", 3), std::string_view("a\0d", 3)));
}

}  // namespace
}  // namespace kestrune::api
