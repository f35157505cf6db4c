// The site endpoints over loopback: register, list, edit and remove.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "db/kv.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::TestServer;

// The helpers check the status themselves and return the parsed body, so a wrong status fails the
// test at the call.
class SitesTest : public ::testing::Test {
 protected:
  // 201 is the default expectation, and re-adding an existing domain also answers 201.
  json add(const std::string& domain, int expected_status = 201) {
    auto response = server.json("POST", "/api/sites", json{{"domain", domain}}.dump());
    EXPECT_EQ(response.status, expected_status) << domain << ": " << response.body;
    return json::parse(response.body);
  }
  // The domain goes into the path as given, so callers can exercise the route's own normalisation.
  json patch(const std::string& domain, const std::string& body, int expected_status = 200) {
    auto response = server.json("PATCH", "/api/sites/" + domain, body);
    EXPECT_EQ(response.status, expected_status) << body << ": " << response.body;
    return json::parse(response.body);
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  TestServer server;
};

TEST_F(SitesTest, AddNormalisesTheDomainAndIsIdempotent) {
  auto site = add("  HTTPS://www.Example.com/ ");
  EXPECT_EQ(site["domain"], "example.com");
  EXPECT_EQ(site["brand_terms"], json::array({"example"}));
  EXPECT_EQ(site["competitors"], json::array());
  EXPECT_TRUE(site["gsc_property"].is_null());
  // Checked as raw text to pin the key order: id first, then domain, gsc_property, brand_terms,
  // competitors and created_at.
  auto raw = server.json("POST", "/api/sites", R"({"domain":"example.com"})");
  EXPECT_EQ(raw.status, 201);
  EXPECT_EQ(raw.body.find(R"({"id":)"), 0u) << raw.body;
  EXPECT_NE(
      raw.body.find(
          R"("domain":"example.com","gsc_property":null,"brand_terms":["example"],"competitors":[],"created_at":)"),
      std::string::npos)
      << raw.body;
  // Equal id and created_at show that posting a known domain returns the existing row instead of
  // creating another.
  auto again = json::parse(raw.body);
  EXPECT_EQ(again["id"], site["id"]);
  EXPECT_EQ(again["created_at"], site["created_at"]);

  // Re-adding keeps what was edited.
  patch("example.com", R"({"brand_terms":["Example Inc"]})");
  // The re-add returns the edited brand terms, not ones derived again from the domain.
  EXPECT_EQ(add("example.com")["brand_terms"], json::array({"Example Inc"}));
}

// Accepted cases compare only the first three characters of the first brand term. An empty brand
// means the term itself is empty, as for ".example.org".
TEST_F(SitesTest, AddChecksTheDomainRule) {
  struct {
    std::string domain;
    const char* brand;  // nullptr: refused with 422
  } cases[] = {
      {"blog.example.com", "blog"},
      {"example.co.uk", "example"},
      {".example.org", ""},
      {"a..b", "a"},
      {"x-1.io", "x-1"},
      {"localhost", nullptr},
      {"", nullptr},
      {"example.com/path", nullptr},
      {"example.com:8080", nullptr},
      {"b\xC3\xBC"
       "cher.de",
       nullptr},
      {std::string(250, 'a') + ".com", nullptr},
      {std::string(249, 'a') + ".com", "aaa"},
  };
  for (const auto& c : cases) {
    // nullptr cases expect 422, the rest 201.
    auto body = add(c.domain, c.brand ? 201 : 422);
    if (c.brand) {
      auto brand = body["brand_terms"][0].get<std::string>();
      EXPECT_EQ(brand.substr(0, 3), std::string(c.brand).substr(0, 3)) << c.domain;
    } else {
      EXPECT_EQ(body, json({{"error", "invalid domain"}})) << c.domain;
    }
  }
}

// The steps run in order on one site, so each row lists the state after that patch.
TEST_F(SitesTest, PatchChangesOnlyTheGivenMembers) {
  add("example.com");
  struct {
    const char* body;
    json property;
    json brand_terms;
    json competitors;
  } steps[] = {
      {"{}", nullptr, {"example"}, json::array()},
      {R"({"gsc_property":"  sc-domain:example.com  ","competitors":["Rival"]})",
       "sc-domain:example.com",
       {"example"},
       {"Rival"}},
      {R"({"gsc_property":null,"brand_terms":null,"competitors":null})",
       "sc-domain:example.com",
       {"example"},
       {"Rival"}},
      {R"({"brand_terms":[" Acme ","acme","","ACME Tools"]})",
       "sc-domain:example.com",
       {"Acme", "ACME Tools"},
       {"Rival"}},
      {R"({"gsc_property":"   ","competitors":[]})",
       nullptr,
       {"Acme", "ACME Tools"},
       json::array()},
  };
  for (const auto& step : steps) {
    // The path uses a non-normal spelling, which the route normalises to find example.com.
    auto site = patch("WWW.Example.COM", step.body);
    EXPECT_EQ(site["gsc_property"], step.property) << step.body;
    EXPECT_EQ(site["brand_terms"], step.brand_terms) << step.body;
    EXPECT_EQ(site["competitors"], step.competitors) << step.body;
  }
}

// The command line stores whatever the normalisation gives: `add-site http://https://x.com`
// leaves "https://x.com", which normalising again would turn into "x.com". An edit of that site
// must read the row back by the stored text, not answer 500 after writing.
TEST_F(SitesTest, PatchOfASiteWhoseStoredDomainIsNotNormalAnswersTheStoredRow) {
  // Inserted directly so the stored domain skips normalisation.
  exec(
      "INSERT INTO sites (domain, brand_terms, created_at) VALUES ('https://x.com', "
      "'[\"https:\"]', 1)");
  const std::string path = "http%3A%2F%2Fhttps%3A%2F%2Fx.com";
  auto site = patch(path, R"({"gsc_property":"sc-domain:x.com","competitors":["Rival"]})");
  EXPECT_EQ(site["domain"], "https://x.com");
  EXPECT_EQ(site["gsc_property"], "sc-domain:x.com");
  EXPECT_EQ(site["competitors"], json::array({"Rival"}));
  // created_at 1 from the insert shows the answer is the existing row.
  EXPECT_EQ(site["created_at"], 1);
  // The change was written once, to that row.
  auto listed = json::parse(server.request("GET", "/api/sites").body);
  // Still one row, so the patch did not insert a second site.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["gsc_property"], "sc-domain:x.com");
}

TEST_F(SitesTest, PatchReadsTheBodyBeforeLookingUpTheSite) {
  // Unparseable JSON answers 400, and a well-formed body of the wrong type answers 422. Only a
  // valid body reaches the site lookup and its 404.
  auto malformed = server.json("PATCH", "/api/sites/unknown.example", "{");
  EXPECT_EQ(malformed.status, 400);
  auto shape = server.json("PATCH", "/api/sites/unknown.example", R"({"brand_terms":"x"})");
  EXPECT_EQ(shape.status, 422);
  EXPECT_EQ(patch("unknown.example", "{}", 404), json({{"error", "site not found"}}));
}

TEST_F(SitesTest, ListIsOrderedByDomainWithSortedKeysAndLastSync) {
  // With no sites the list is an empty array.
  EXPECT_EQ(server.request("GET", "/api/sites").body, "[]");
  auto b = add("b.example");
  add("a.example");
  // Both syncs belong to b. last_sync reports the one with the later ran_at (200), even though it
  // failed with zero rows.
  exec("INSERT INTO gsc_syncs (site_id, ran_at, start_date, end_date, rows, error) VALUES (" +
       b["id"].dump() + ", 100, '2026-01-01', '2026-01-28', 5, NULL), (" + b["id"].dump() +
       ", 200, '2026-02-01', '2026-02-28', 0, 'http: timed out')");
  auto response = server.request("GET", "/api/sites");
  ASSERT_EQ(response.status, 200);
  auto list = json::parse(response.body);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["domain"], "a.example");
  // a.example has no sync rows, so last_sync is null.
  EXPECT_TRUE(list[0]["last_sync"].is_null());
  EXPECT_EQ(list[1]["last_sync"], json({{"end_date", "2026-02-28"},
                                        {"error", "http: timed out"},
                                        {"ran_at", 200},
                                        {"rows", 0},
                                        {"start_date", "2026-02-01"}}));
  // Raw text shows that a.example comes first and the keys are in alphabetical order, unlike the
  // order in the add answer.
  EXPECT_EQ(response.body.find(R"([{"brand_terms":["a"],"competitors":[],"created_at":)"), 0u)
      << response.body;
}

TEST_F(SitesTest, DeleteRemovesTheSiteItsRowsAndItsKeyedEntries) {
  auto site = add("example.com");
  auto id = site["id"].get<std::int64_t>();
  auto sid = std::to_string(id);
  exec("INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES (" +
       sid + ", '2026-01-01', 'q', 'https://example.com/', 1, 10, 3.0)");
  // Keys ending in the site's id must be deleted. "job:gsc" carries no id and must survive.
  for (auto key : {"sitemap:", "profile:", "backlinks:suggest:"})
    db::kv_set(*server.state().db, key + sid, "old");
  db::kv_set(*server.state().db, "job:gsc", "1");

  EXPECT_EQ(server.request("DELETE", "/api/sites/unknown.example").status, 404);
  // The delete path is normalised too. Success is 204 with an empty body, and a repeat is 404.
  auto deleted = server.request("DELETE", "/api/sites/WWW.EXAMPLE.COM");
  EXPECT_EQ(deleted.status, 204);
  EXPECT_EQ(deleted.body, "");
  EXPECT_EQ(server.request("DELETE", "/api/sites/example.com").status, 404);

  auto conn = server.state().db->acquire();
  auto rows = conn->prepare("SELECT COUNT(*) FROM gsc_rows");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.get_int64(0), 0);
  auto kv = conn->prepare("SELECT key FROM kv ORDER BY key");
  std::vector<std::string> keys;
  while (kv.step()) keys.push_back(kv.get_text(0));
  // Only the unrelated key is left in kv.
  EXPECT_EQ(keys, std::vector<std::string>{"job:gsc"});

  // The next site gets the freed id and inherits nothing.
  EXPECT_EQ(add("other.example")["id"], id);
}

TEST_F(SitesTest, DatabaseFailureAnswers500WithoutTheDatabaseText) {
  // Dropping gsc_syncs makes the list query fail while adding a site still works.
  exec("DROP TABLE gsc_syncs");
  add("example.com");
  ::testing::internal::CaptureStderr();
  // stderr is captured around the request. The log gets the database text, and the response gets
  // only the generic error.
  auto response = server.request("GET", "/api/sites");
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(response.status, 500);
  EXPECT_EQ(response.body, R"({"error":"database error"})");
  EXPECT_NE(log.find("seo db error"), std::string::npos) << log;
  EXPECT_NE(log.find("no such table: gsc_syncs"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrune::api
