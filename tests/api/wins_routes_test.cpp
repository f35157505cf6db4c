// GET /api/sites/{domain}/wins and /page: the defaults and bounds each route applies before the
// report, and the order of its refusals.
#include <gtest/gtest.h>

#include "db/pool.hpp"
#include "support/test_server.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::api {
namespace {

using testing::TestServer;

class WinsRoutesTest : public ::testing::Test {
 protected:
  WinsRoutesTest() {
    // Registers example.com through the API, which gives it id 1, as the rows below assume.
    EXPECT_EQ(server.json("POST", "/api/sites", R"({"domain":"example.com"})").status, 201);
    auto conn = server.state().db->acquire();
    // Pairs that the bounds tell apart: impressions 1 (only with min 1), several days back (only
    // in longer windows), one beyond any window.
    const char* rows[][3] = {
        {"2026-03-09", "q1", "1"},   {"2026-03-09", "q2", "25"},  {"2026-03-09", "q3", "30"},
        {"2026-01-20", "q4", "100"}, {"2024-11-16", "q5", "100"}, {"2024-06-01", "q6", "100"},
    };
    for (const auto& r : rows) {
      // Every row is for the same page, with 0 clicks and position 9, and only date, query and
      // impressions vary.
      conn->execute(
          "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
          "VALUES (1, ?, ?, 'https://example.com/p', 0, ?, 9)",
          r[0], r[1], static_cast<std::int64_t>(std::stoll(r[2])));
    }
  }
  // Builds the expected body by calling the report directly with explicit bounds, so each route
  // case is checked against the arguments the route should derive.
  std::string wins(std::int64_t min_impressions, std::int64_t limit, std::uint32_t days) {
    return wins::wins_report_to_compact_json(
        wins::quick_wins(*server.state().db, 1, min_impressions, limit, days));
  }

  TestServer server;
};

// The defaults are min_impressions 20, limit 50 and days 28. Values below 1 become 1, limit is
// capped at 500 and days at 480, and unknown parameters are ignored. For example,
// "?limit=900&days=1000" gives 500 and 480.
TEST_F(WinsRoutesTest, WinsAppliesItsDefaultsAndBounds) {
  struct {
    std::string query;
    std::int64_t min_impressions;
    std::int64_t limit;
    std::uint32_t days;
  } cases[] = {
      {"", 20, 50, 28},
      {"?min_impressions=0", 1, 50, 28},
      {"?min_impressions=-3&limit=2", 1, 2, 28},
      {"?limit=0", 20, 1, 28},
      {"?limit=-5&days=60", 20, 1, 60},
      {"?limit=900&days=1000", 20, 500, 480},
      {"?days=0&min_impressions=1", 1, 50, 1},
      {"?days=480&other=x", 20, 50, 480},
  };
  for (const auto& c : cases) {
    const auto r = server.request("GET", "/api/sites/example.com/wins" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, wins(c.min_impressions, c.limit, c.days)) << c.query;
  }
  // The bounds matter for this data: the defaults show neither q1 nor q4.
  EXPECT_EQ(wins(20, 50, 28).find(R"("query":"q1")"), std::string::npos);
  EXPECT_EQ(wins(20, 50, 28).find(R"("query":"q4")"), std::string::npos);
  EXPECT_NE(wins(1, 50, 60).find(R"("query":"q4")"), std::string::npos);
}

// days defaults to 28, 0 becomes 1 and 1000 becomes 480. The url is percent-decoded but otherwise
// passed on with its case and trailing slash.
TEST_F(WinsRoutesTest, PageReportDefaultsToTwentyEightDays) {
  struct {
    std::string query;
    std::string url;
    std::uint32_t days;
  } cases[] = {
      {"?url=https%3A%2F%2Fexample.com%2Fp", "https://example.com/p", 28},
      {"?url=https://example.com/p&days=0", "https://example.com/p", 1},
      {"?days=1000&url=https://example.com/p", "https://example.com/p", 480},
      {"?url=https://EXAMPLE.com/p/", "https://EXAMPLE.com/p/", 28},
  };
  for (const auto& c : cases) {
    const auto r = server.request("GET", "/api/sites/example.com/page" + c.query);
    EXPECT_EQ(r.status, 200) << c.query;
    EXPECT_EQ(r.body, wins::page_report_to_compact_json(
                          wins::page_report(*server.state().db, 1, c.url, c.days)))
        << c.query;
  }
}

// Authorisation comes first, so an unknown site with a bad query still gets 401. Next comes query
// parsing (400 for a negative days, a repeated key or a missing url), and only then the site
// lookup (404).
TEST_F(WinsRoutesTest, RefusalsInOrder) {
  struct {
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
  } cases[] = {
      {"/api/sites/nope.com/wins?days=-1", {}, 401, R"({"error":"unauthorized"})"},
      {"/api/sites/nope.com/wins?days=-1", testing::bearer(), 400,
       "Failed to deserialize query string: invalid digit found in string"},
      {"/api/sites/nope.com/wins?limit=1&limit=2", testing::bearer(), 400,
       "Failed to deserialize query string: duplicate field `limit`"},
      {"/api/sites/nope.com/wins", testing::bearer(), 404, R"({"error":"site not found"})"},
      {"/api/sites/nope.com/page?days=1", testing::bearer(), 400,
       "Failed to deserialize query string: missing field `url`"},
      {"/api/sites/nope.com/page?url=x", testing::bearer(), 404, R"({"error":"site not found"})"},
      {"/api/sites/example.com/page?url=x", {}, 401, R"({"error":"unauthorized"})"},
  };
  for (const auto& c : cases) {
    // A case with empty headers sends no bearer token.
    const auto r = server.request("GET", c.target, {}, c.headers);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
  }
}

}  // namespace
}  // namespace kestrune::api
