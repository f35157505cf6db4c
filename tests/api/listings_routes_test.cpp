// The listing routes over loopback: the rules of an update in one table (automatic submission,
// clearing on a new listing page, the target page on the site, clipped texts, refusals and their
// order), the removal of a site's own directory, and the check route's answers.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::TestServer;

// A checked live listing of Show HN (directory 2) for example.com (site 7).
constexpr const char* k_checked_listing =
    "INSERT INTO listings (site_id, directory_id, status, product, listing_url, notes, "
    "link_found, link_rel, link_targets, checked_at, check_error, target_url, target_linked, "
    "updated_at) VALUES (7, 2, 'live', 'Acme', 'https://news.ycombinator.com/item?id=1', 'n', 1, "
    "'dofollow', "
    "'[{\"url\":\"https://example.com/pricing\",\"rel\":\"dofollow\",\"anchor\":\"p\"}]', "
    "100, NULL, 'https://example.com/pricing', NULL, 100)";

// Each test gets its own server with sites 7 (example.com) and 8 (other.org) and one custom
// directory each: 500 for site 7 and 501 for site 8. Directory 2 is not inserted here and acts as
// a catalog entry.
class ListingsRoutesTest : public ::testing::Test {
 protected:
  ListingsRoutesTest() {
    exec(
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0), "
        "(8, 'other.org', 0);"
        "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
        "source, created_at) VALUES (500, 'custom:7:x', 7, 'Own', 'https://own.org/', "
        "'own.org', 'other', 'unknown', 'unknown', 'custom', 0), (501, 'custom:8:y', 8, 'Theirs', "
        "'https://theirs.org/', 'theirs.org', 'other', 'unknown', 'unknown', 'custom', 0)");
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // The stored listing of directory 2 as text, or "none".
  std::string stored() {
    auto conn = server.state().db->acquire();
    auto st = conn->prepare(
        "SELECT json_array(status, product, listing_url, notes, link_found, link_rel, "
        "link_targets, checked_at, target_url, target_linked) FROM listings WHERE site_id = 7 AND "
        "directory_id = 2");
    // step is false when no row matches, which gives none. Comparing the whole text lets a test
    // check that a refusal wrote nothing.
    return st.step() ? st.get_text(0) : "none";
  }

  TestServer server;
};

// Every case starts from an empty listings table, adds the checked live listing when asked,
// patches directory 2, and compares only the members named in expected. A refused case must leave
// the stored text unchanged; a successful one must answer id 2 and leave a row.
TEST_F(ListingsRoutesTest, UpdateRules) {
  // 130 characters are sent and 120 are expected back, so product is clipped to 120.
  const std::string long_product = std::string(130, 'x');
  struct Case {
    std::string name;
    bool checked;  // start from the checked live listing, else from no listing row
    std::string body;
    int status;
    // The answer's members that the case is about (or {"error": ...}).
    json expected;
  } cases[] = {
      {"empty object creates a todo row",
       false,
       "{}",
       200,
       {{"status", "todo"},
        {"product", nullptr},
        {"listing_url", nullptr},
        {"links", json::array()}}},
      {"a listing page moves todo to submitted",
       false,
       R"({"listing_url":" HTTPS://News.YCombinator.com/item?id=9 "})",
       200,
       {{"status", "submitted"}, {"listing_url", "https://news.ycombinator.com/item?id=9"}}},
      {"an explicit todo stays",
       false,
       R"({"listing_url":"https://news.ycombinator.com/x","status":"todo"})",
       200,
       {{"status", "todo"}}},
      {"a blank status also stays",
       false,
       R"({"listing_url":"https://news.ycombinator.com/x","status":"  "})",
       200,
       {{"status", "todo"}}},
      {"a new listing page clears the check",
       true,
       R"({"listing_url":"https://news.ycombinator.com/item?id=2"})",
       200,
       {{"status", "live"},
        {"link_found", nullptr},
        {"link_rel", nullptr},
        {"checked_at", nullptr},
        {"links", json::array()},
        {"target_linked", nullptr}}},
      {"the same page in another case is no change",
       true,
       R"({"listing_url":"  HTTPS://NEWS.ycombinator.com/item?id=1"})",
       200,
       {{"link_found", true}, {"checked_at", 100}, {"target_linked", true}}},
      {"a blank listing page clears it and the check",
       true,
       R"({"listing_url":" "})",
       200,
       {{"status", "live"},
        {"listing_url", nullptr},
        {"link_found", nullptr},
        {"checked_at", nullptr}}},
      {"notes alone recompute the target flag",
       true,
       R"({"notes":"  new  "})",
       200,
       {{"listing_notes", "new"}, {"target_linked", true}, {"product", "Acme"}}},
      {"a new target is compared with the stored links",
       true,
       R"({"target_url":"https://blog.example.com"})",
       200,
       {{"target_url", "https://blog.example.com/"}, {"target_linked", false}}},
      {"www on the site is the site",
       true,
       R"({"target_url":"https://www.example.com/pricing/"})",
       200,
       {{"target_linked", true}}},
      {"a blank target clears it",
       true,
       R"({"target_url":""})",
       200,
       {{"target_url", nullptr}, {"target_linked", nullptr}}},
      {"status trimmed", true, R"({"status":" rejected "})", 200, {{"status", "rejected"}}},
      {"texts clipped, blank notes cleared",
       true,
       R"({"product":")" + long_product + R"(","notes":"   "})",
       200,
       {{"product", std::string(120, 'x')}, {"listing_notes", nullptr}}},
      {"null keeps",
       true,
       R"({"product":null,"status":null,"listing_url":null})",
       200,
       {{"product", "Acme"}, {"status", "live"}, {"link_found", true}}},
      {"unknown status",
       true,
       R"({"status":"Live"})",
       422,
       {{"error", "unknown value Live (allowed: todo, submitted, live, lost, rejected, skipped)"}}},
      {"target on another domain",
       true,
       R"({"target_url":"https://notexample.com/"})",
       422,
       {{"error", "the target page must be on example.com"}}},
      {"target on a look-alike suffix",
       true,
       R"({"target_url":"https://example.com.evil.org/"})",
       422,
       {{"error", "the target page must be on example.com"}}},
      {"target not a URL",
       true,
       R"({"target_url":"pricing"})",
       422,
       {{"error", "invalid URL: pricing"}}},
      {"the target is checked first",
       true,
       R"({"status":"done","listing_url":"ftp://x","target_url":"https://other.org/"})",
       422,
       {{"error", "the target page must be on example.com"}}},
      {"then the status",
       true,
       R"({"status":"done","listing_url":"ftp://x"})",
       422,
       {{"error", "unknown value done (allowed: todo, submitted, live, lost, rejected, skipped)"}}},
      {"then the listing page",
       true,
       R"({"listing_url":"ftp://x"})",
       422,
       {{"error", "not an http(s) URL: ftp://x"}}},
  };
  for (const auto& c : cases) {
    // Clearing the table keeps each case independent of the one before it.
    exec("DELETE FROM listings");
    if (c.checked) exec(k_checked_listing);
    const std::string before = stored();
    // The patch goes through example.com, so every target must be on that domain.
    const auto r = server.json("PATCH", "/api/sites/example.com/backlinks/2", c.body);
    ASSERT_EQ(r.status, c.status) << c.name << ": " << r.body;
    const json answer = json::parse(r.body);
    for (const auto& [key, value] : c.expected.items())
      EXPECT_EQ(answer[key], value) << c.name << ": " << key << " in " << r.body;
    if (c.status != 200) {
      // A refusal must neither change the row nor create one.
      EXPECT_EQ(stored(), before) << c.name << ": nothing written";
    } else {
      EXPECT_EQ(answer["id"], 2) << c.name;
      // A stored row renders as a JSON array starting with its string status, so its first two
      // characters are [" and none would fail.
      EXPECT_EQ(stored().substr(0, 2), "[\"") << c.name << ": a row is stored";
    }
  }
}

// Each refusal comes before any write: an unknown directory, site 8's custom directory 501, an
// unknown site, a wrong member type, a repeated member, a bare string and a non-numeric id. After
// all of them directory 2 still has no row.
TEST_F(ListingsRoutesTest, UpdateRefusesBeforeTouchingAnything) {
  struct Case {
    std::string target;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"/api/sites/example.com/backlinks/9999", "{}", 404, R"({"error":"not found"})"},
      {"/api/sites/example.com/backlinks/501", "{}", 404, R"({"error":"not found"})"},
      {"/api/sites/nowhere.org/backlinks/2", "{}", 404, R"({"error":"site not found"})"},
      {"/api/sites/example.com/backlinks/2", R"({"status":1})", 422, ""},
      {"/api/sites/example.com/backlinks/2", R"({"notes":"a","notes":"b"})", 422, ""},
      {"/api/sites/example.com/backlinks/2", R"("live")", 422, ""},
      {"/api/sites/example.com/backlinks/abc", "{}", 400, ""},
  };
  for (const auto& c : cases) {
    const auto r = server.json("PATCH", c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.body << ": " << r.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.target;
    }
  }
  EXPECT_EQ(stored(), "none");
  // An array of the record's members in order is a body like any other.
  const auto r = server.json("PATCH", "/api/sites/example.com/backlinks/2",
                             R"(["live", "Acme", null, null, null])");
  // The array's first element lands in status.
  EXPECT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(json::parse(r.body)["status"], "live");
}

// Only a custom directory of the requesting site can be deleted. Catalog entry 2, site 8's 501 and
// an unknown id all get the same 404 with its hint, and deleting 500 twice gives 204 and then that
// 404. Listing rows for 2 and 500 are inserted first to show which one survives.
TEST_F(ListingsRoutesTest, OnlyTheSitesOwnDirectoriesCanBeDeleted) {
  exec(
      "INSERT INTO listings (site_id, directory_id, status, updated_at) VALUES (7, 500, 'live', "
      "0), "
      "(7, 2, 'live', 0)");
  // The x delimiter lets the raw string hold the parentheses in the message.
  const std::string refusal = R"x({"error":"not found (catalog entries can only be skipped)"})x";
  for (const char* target :
       {"/api/sites/example.com/backlinks/2", "/api/sites/example.com/backlinks/501",
        "/api/sites/example.com/backlinks/9999"}) {
    const auto r = server.request("DELETE", target);
    EXPECT_EQ(r.status, 404) << target;
    EXPECT_EQ(r.body, refusal) << target;
  }
  auto r = server.request("DELETE", "/api/sites/example.com/backlinks/500");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  r = server.request("DELETE", "/api/sites/example.com/backlinks/500");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, refusal);
  auto conn = server.state().db->acquire();
  auto st = conn->prepare("SELECT group_concat(directory_id) FROM listings");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "2");  // the deleted directory's listing went with it
}

// 501 belongs to site 8, so it is not found for example.com. Directory 2 exists but has no listing
// URL yet, hence the 422.
TEST_F(ListingsRoutesTest, CheckRouteAnswers) {
  EXPECT_EQ(server.request("POST", "/api/sites/example.com/backlinks/501/check").body,
            R"({"error":"not found"})");
  auto r = server.request("POST", "/api/sites/example.com/backlinks/2/check");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"error":"set the listing URL first"})");

  // The server's own fetch refuses loopback: the failure is the listing's, the route succeeds.
  exec(
      "INSERT INTO listings (site_id, directory_id, status, listing_url, updated_at) VALUES "
      "(7, 2, 'submitted', 'http://127.0.0.1:9/listing', 0)");
  // The answer carries the stored error and a check time while the status stays submitted.
  r = server.request("POST", "/api/sites/example.com/backlinks/2/check");
  EXPECT_EQ(r.status, 200) << r.body;
  const json answer = json::parse(r.body);
  EXPECT_EQ(answer["check_error"], "127.0.0.1 is not a public address");
  EXPECT_EQ(answer["status"], "submitted");
  EXPECT_TRUE(answer["checked_at"].is_number());
  // The same route without the token is refused with 401.
  EXPECT_EQ(server.request("POST", "/api/sites/example.com/backlinks/2/check", {}, {}).status, 401);
}

}  // namespace
}  // namespace kestrune::api
