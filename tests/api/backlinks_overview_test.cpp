// The backlinks overview and the check of all listings, over loopback: the rows as sorted-key
// objects in score order (unscored last, names without case), the null members of a directory
// the site never touched, the site's own authority, the Open PageRank flag and the state of the
// suggestion job.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::TestServer;

// Seeds two sites and six directories. Catalog directories have a NULL site_id; custom ones name
// their site in both key and site_id. Authority rows include m.io with no score, and two listings
// exist: site 7's live listing of directory 11 and site 8's listing of directory 10. Settings are
// a parameter so a subclass can add the Open PageRank key.
class BacklinksOverviewTest : public ::testing::Test {
 protected:
  explicit BacklinksOverviewTest(core::Settings settings = testing::settings_with_token())
      : server(std::move(settings)) {
    exec(
        "DELETE FROM directories;"
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0), (8, "
        "'other.org', 0);"
        "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
        "notes, source, created_at) VALUES "
        "(10, 'catalog:b', NULL, 'beta', 'https://b.io/', 'b.io', 'dev', 'free', 'dofollow', "
        "NULL, 'catalog', 0),"
        "(11, 'catalog:a', NULL, 'Alpha', 'https://a.io/', 'a.io', 'launch', 'paid', 'nofollow', "
        "'n', 'catalog', 0),"
        "(12, 'site:7:https://z.io/', 7, 'zeta', 'https://z.io/', 'z.io', 'other', 'unknown', "
        "'unknown', NULL, 'custom', 0),"
        "(13, 'catalog:n', NULL, 'Aardvark', 'https://n.io/', 'n.io', 'dev', 'free', 'unknown', "
        "NULL, 'catalog', 0),"
        "(14, 'catalog:m', NULL, 'mid', 'https://m.io/', 'm.io', 'dev', 'free', 'unknown', NULL, "
        "'catalog', 0),"
        "(15, 'site:8:https://t.io/', 8, 'Theirs', 'https://t.io/', 't.io', 'other', 'unknown', "
        "'unknown', NULL, 'custom', 0);"
        "INSERT INTO authority (domain, score, rank, checked_at) VALUES ('b.io', 5.0, 300, 1), "
        "('a.io', 5.0, 200, 1), ('z.io', 9.5, 10, 1), ('m.io', NULL, NULL, 1);"
        "INSERT INTO listings (site_id, directory_id, status, product, listing_url, notes, "
        "link_found, link_rel, link_targets, checked_at, check_error, target_url, target_linked, "
        "updated_at) VALUES (7, 11, 'live', 'Acme', 'https://a.io/acme', 'ln', 1, 'dofollow', "
        "'[{\"url\":\"https://example.com/\",\"rel\":\"dofollow\",\"anchor\":\"Acme\"}]', 50, "
        "NULL, 'https://example.com/', 1, 50),"
        "(8, 10, 'live', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 0)");
  }
  // Each call takes its own pooled connection, and the connection goes back to the pool when the
  // block ends.
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // Checks for 200 before parsing, so a failing request reports its body instead of a parse error.
  json overview() {
    const auto r = server.request("GET", "/api/sites/example.com/backlinks");
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body);
  }

  TestServer server;
};

// The site in the path is matched without case, so EXAMPLE.com finds example.com.
TEST_F(BacklinksOverviewTest, RowsInScoreOrderWithTheirListingOrNulls) {
  const auto r = server.request("GET", "/api/sites/EXAMPLE.com/backlinks");
  ASSERT_EQ(r.status, 200) << r.body;
  const json doc = json::parse(r.body);
  std::vector<std::string> names;
  // zeta's 9.5 comes first. Alpha and beta tie at 5.0 and are ordered by name without case.
  // Aardvark has no authority row and mid has a row with a NULL score, so both count as unscored
  // and are ordered by name. Theirs belongs to site 8 and never appears.
  for (const auto& row : doc["rows"]) names.push_back(row["name"]);
  // Scored first (highest first, equal scores by name without case), then unscored by name,
  // whether the domain has no authority row or one without a score; another site's row never.
  EXPECT_EQ(names, (std::vector<std::string>{"zeta", "Alpha", "beta", "Aardvark", "mid"}));

  // The body itself: keys sorted at every level, nulls for a directory the site never touched
  // (another site's listing of it does not show).
  EXPECT_NE(
      r.body.find(R"({"authority":5.0,"authority_rank":300,"category":"dev","check_error":null,)"
                  R"("checked_at":null,"cost":"free","domain":"b.io","id":10,"link":"dofollow",)"
                  R"("link_found":null,"link_rel":null,"links":[],"listing_notes":null,)"
                  R"("listing_url":null,"name":"beta","notes":null,"product":null,"source":)"
                  R"("catalog","status":"todo","target_linked":null,"target_url":null,"url":)"
                  R"("https://b.io/"})"),
      std::string::npos)
      << r.body;
  // Alpha's listing shows its stored columns: link_found 1 becomes true, and the link_targets text
  // is parsed into the links array with its keys sorted.
  EXPECT_NE(
      r.body.find(R"({"authority":5.0,"authority_rank":200,"category":"launch","check_error":null,)"
                  R"("checked_at":50,"cost":"paid","domain":"a.io","id":11,"link":"nofollow",)"
                  R"("link_found":true,"link_rel":"dofollow","links":[{"anchor":"Acme","rel":)"
                  R"("dofollow","url":"https://example.com/"}],"listing_notes":"ln",)"
                  R"("listing_url":"https://a.io/acme","name":"Alpha","notes":"n","product":)"
                  R"("Acme","source":"catalog","status":"live","target_linked":true,"target_url":)"
                  R"("https://example.com/","url":"https://a.io/"})"),
      std::string::npos)
      << r.body;
  // mid's authority row has NULL score and rank, so both members are null, the same as a directory
  // with no authority row.
  EXPECT_EQ(doc["rows"][4]["authority"], nullptr);
  EXPECT_EQ(doc["rows"][4]["authority_rank"], nullptr);
  // The tail of the object: sorted keys, no authority row, no key, no suggestion record.
  EXPECT_EQ(r.body.substr(0, 24), R"({"authority_configured":)");
  // With no authority row for example.com, no key and no kv record, site_authority and
  // suggest_message are null and suggesting is false.
  EXPECT_EQ(r.body.substr(r.body.size() - 66),
            R"(],"site_authority":null,"suggest_message":null,"suggesting":false})")
      << r.body;
}

// Score and rank are each written as null on their own, so a rank without a score and a score
// without a rank both come through.
TEST_F(BacklinksOverviewTest, SiteAuthorityAndSuggestionState) {
  exec(
      "INSERT INTO authority (domain, score, rank, checked_at) VALUES ('example.com', NULL, 42, "
      "7)");
  EXPECT_EQ(overview()["site_authority"],
            json({{"checked_at", 7}, {"rank", 42}, {"score", nullptr}}));
  exec("UPDATE authority SET score = 3.25, rank = NULL WHERE domain = 'example.com'");
  EXPECT_EQ(overview()["site_authority"],
            json({{"checked_at", 7}, {"rank", nullptr}, {"score", 3.25}}));

  // The suggestion state is read from the kv record 'backlinks:suggest:7'. A running record
  // stamped now counts as suggesting. A finished one shows its message. A running record 901
  // seconds old no longer counts as suggesting. A record with at 1.5e12 and a numeric message, or
  // a text that is not JSON, gives false and a null message.
  const std::int64_t now = core::now_unix();
  struct Case {
    std::string record;
    bool suggesting;
    json message;
  } cases[] = {
      {R"({"at":)" + std::to_string(now) + R"(,"message":"","running":true})", true, ""},
      {R"({"at":)" + std::to_string(now - 60) +
           R"(,"message":"2 new places found","running":false})",
       false, "2 new places found"},
      {R"({"at":)" + std::to_string(now - 901) + R"(,"message":"","running":true})", false, ""},
      {R"({"at":1.5e12,"message":7,"running":true})", false, nullptr},
      {"not json", false, nullptr},
  };
  for (const auto& c : cases) {
    // Each case starts with the key cleared, so exactly one record is read.
    exec("DELETE FROM kv WHERE key = 'backlinks:suggest:7'");
    {
      auto conn = server.state().db->acquire();
      conn->execute("INSERT INTO kv (key, value, updated_at) VALUES ('backlinks:suggest:7', ?, 0)",
                    c.record);
    }
    const json doc = overview();
    EXPECT_EQ(doc["suggesting"], c.suggesting) << c.record;
    EXPECT_EQ(doc["suggest_message"], c.message) << c.record;
  }
}

// Same seeded rows; only openpagerank_key is added to the settings.
class BacklinksOverviewWithKeyTest : public BacklinksOverviewTest {
 protected:
  static core::Settings with_key() {
    auto settings = testing::settings_with_token();
    settings.openpagerank_key = "opr-key";
    return settings;
  }
  BacklinksOverviewWithKeyTest() : BacklinksOverviewTest(with_key()) {}
};

TEST_F(BacklinksOverviewWithKeyTest, ReportsTheOpenPageRankKey) {
  EXPECT_EQ(overview()["authority_configured"], true);
}

TEST_F(BacklinksOverviewTest, CheckAllCountsTheSelectedListings) {
  // No listing has a listing page.
  exec("UPDATE listings SET listing_url = NULL");
  auto r = server.request("POST", "/api/sites/example.com/backlinks/check");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"checked":0})");
  // Every fetch fails (the production guard refuses loopback): each selected listing counts and
  // keeps its error; rejected and skipped listings and another site's are never checked.
  exec(
      "INSERT OR REPLACE INTO listings (site_id, directory_id, status, listing_url, updated_at) "
      "VALUES (7, 10, 'todo', 'http://127.0.0.1:1/a', 0), (7, 11, 'lost', 'http://127.0.0.1:1/b', "
      "0), (7, 12, 'rejected', 'http://127.0.0.1:1/c', 0), (7, 13, 'skipped', "
      "'http://127.0.0.1:1/d', 0), (8, 10, 'live', 'http://127.0.0.1:1/e', 0)");
  r = server.request("POST", "/api/sites/example.com/backlinks/check");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"checked":2})");
  auto conn = server.state().db->acquire();
  auto st = conn->prepare(
      "SELECT site_id || ':' || directory_id || '=' || IFNULL(check_error, 'NULL') FROM listings "
      "ORDER BY site_id, directory_id");
  std::vector<std::string> rows;
  while (st.step()) rows.push_back(st.get_text(0));
  // Each fetched listing stores the guard's refusal as its check_error. Listings that were not
  // selected keep NULL.
  EXPECT_EQ(rows, (std::vector<std::string>{"7:10=127.0.0.1 is not a public address",
                                            "7:11=127.0.0.1 is not a public address", "7:12=NULL",
                                            "7:13=NULL", "8:10=NULL"}));
}

// A stored link_targets value that does not parse turns both the overview and the pages route into
// a 500 with a generic "database error" body.
TEST_F(BacklinksOverviewTest, AnUnreadableRowIsADatabaseError) {
  exec("UPDATE listings SET link_targets = 'not json' WHERE directory_id = 11");
  for (const char* path :
       {"/api/sites/example.com/backlinks", "/api/sites/example.com/backlinks/pages"}) {
    const auto r = server.request("GET", path);
    EXPECT_EQ(r.status, 500) << path;
    EXPECT_EQ(r.body, R"({"error":"database error"})") << path;
  }
}

// The GET of the overview and the POST of the check both answer 404 "site not found".
TEST_F(BacklinksOverviewTest, UnknownSite) {
  for (const char* method : {"GET", "POST"}) {
    const auto r = server.request(method, std::string("/api/sites/nowhere.org/backlinks") +
                                              (method[0] == 'P' ? "/check" : ""));
    EXPECT_EQ(r.status, 404) << method;
    EXPECT_EQ(r.body, R"({"error":"site not found"})") << method;
  }
}

}  // namespace
}  // namespace kestrune::api
