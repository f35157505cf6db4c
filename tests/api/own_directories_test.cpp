// Directories a site adds by hand, over loopback: how every member is cleaned and refused, the
// blocked-domain test (a subdomain is blocked, a look-alike domain is not), one row per site and
// URL, the 500-entry limit, and the answer's member order.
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

class OwnDirectoriesTest : public ::testing::Test {
 protected:
  OwnDirectoriesTest() {
    exec(
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0), (8, "
        "'other.org', 0);"
        "INSERT INTO blocked_domains (domain, created_at) VALUES ('blocked.net', 0)");
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // The site's own rows as "key|name|url|domain|category|cost|link|notes|source", NULL as "NULL".
  std::vector<std::string> own_rows(std::int64_t site_id = 7) {
    auto conn = server.state().db->acquire();
    // Ordered by id, so rows come back in the order they were written.
    auto st = conn->prepare(
        "SELECT key || '|' || name || '|' || url || '|' || domain || '|' || category || '|' || "
        "cost || '|' || link || '|' || IFNULL(notes, 'NULL') || '|' || source FROM directories "
        "WHERE site_id = ? ORDER BY id");
    st.bind_all(site_id);
    std::vector<std::string> out;
    while (st.step()) out.push_back(st.get_text(0));
    return out;
  }
  // Adds a directory for `site` (example.com, id 7, by default) through its backlinks route.
  testing::HttpResponse add(const std::string& body, const std::string& site = "example.com") {
    return server.json("POST", "/api/sites/" + site + "/backlinks", body);
  }

  TestServer server;
};

TEST_F(OwnDirectoriesTest, CleansEachMemberOrRefusesWithoutWriting) {
  // Longer than the 120-character name limit, and notes_600 is longer than the 500-character notes
  // limit. The second case shows both cut to those lengths rather than refused.
  const std::string name_130(130, 'n');
  const std::string notes_600(600, 'z');
  struct Case {
    std::string body;
    int status;
    std::string expected;  // the stored row, or the error text
  } cases[] = {
      {R"({"name":" Acme List ","url":"https://WWW.Example.com"})", 201,
       "site:7:https://www.example.com/|Acme List|https://www.example.com/|example.com|other|"
       "unknown|unknown|NULL|custom"},
      {R"({"name":")" + name_130 +
           R"(","url":"http://dir.io/submit?x=1#f","category":" dev ",)"
           R"("cost":"  ","link":"nofollow","notes":")" +
           notes_600 + R"(","extra":1})",
       201,
       "site:7:http://dir.io/submit?x=1#f|" + std::string(120, 'n') +
           "|http://dir.io/submit?x=1#f|dir.io|dev|unknown|nofollow|" + std::string(500, 'z') +
           "|custom"},
      {R"({"name":"A","url":"https://a.io/","category":"Dev","cost":"free","notes":"   "})", 201,
       "site:7:https://a.io/|A|https://a.io/|a.io|other|free|unknown|NULL|custom"},
      {R"({"name":"B","url":"https://b.io/","category":"other","cost":null,"link":null})", 201,
       "site:7:https://b.io/|B|https://b.io/|b.io|other|unknown|unknown|NULL|custom"},
      {R"({"name":"Look-alike","url":"https://notblocked.net/"})", 201,
       "site:7:https://notblocked.net/|Look-alike|https://notblocked.net/|notblocked.net|other|"
       "unknown|unknown|NULL|custom"},
      {R"({"name":"   ","url":"https://c.io/"})", 422, "name is required"},
      {R"({"name":"C","url":"ftp://c.io/file"})", 422, "not an http(s) URL: ftp://c.io/file"},
      {R"({"name":"C","url":"c.io"})", 422, "invalid URL: c.io"},
      {R"({"name":"   ","url":"ftp://c.io/"})", 422, "not an http(s) URL: ftp://c.io/"},
      {R"({"name":"C","url":"https://blog.blocked.net/add","cost":"Free"})", 422,
       "blog.blocked.net is blacklisted"},
      {R"({"name":"C","url":"https://www.blocked.net/"})", 422, "blocked.net is blacklisted"},
      {R"({"name":"C","url":"https://c.io/","cost":"Free"})", 422,
       "unknown value Free (allowed: free, free_limited, paid, unknown)"},
      {R"({"name":"C","url":"https://c.io/","link":"follow"})", 422,
       "unknown value follow (allowed: dofollow, nofollow, unknown)"},
  };
  for (const auto& c : cases) {
    // Each case starts with no site rows. Rows with a NULL site_id are left alone.
    exec("DELETE FROM directories WHERE site_id IS NOT NULL");
    const auto r = add(c.body);
    ASSERT_EQ(r.status, c.status) << c.body << ": " << r.body;
    const json answer = json::parse(r.body);
    if (c.status == 201) {
      EXPECT_EQ(own_rows(), std::vector<std::string>{c.expected}) << c.body;
      EXPECT_EQ(answer["status"], "todo") << c.body;
    } else {
      EXPECT_EQ(answer, json({{"error", c.expected}})) << c.body;
      EXPECT_TRUE(own_rows().empty()) << c.body << ": nothing written";
    }
  }
}

// A blocked host is refused in every spelling of it, a trailing dot (the DNS root) included; the
// message names the directory's domain as normalised.
TEST_F(OwnDirectoriesTest, EveryFormOfABlockedHostIsRefused) {
  const struct {
    const char* url;
    const char* domain;
  } cases[] = {
      {"http://blocked.net./c", "blocked.net."},
      {"http://BLOCKED.NET./c", "blocked.net."},
      {"http://blocked.net%2E/c", "blocked.net."},
      {"http://blocked.net../c", "blocked.net.."},
      {"http://www.blocked.net./c", "blocked.net."},
      {"http://a.blocked.net./c", "a.blocked.net."},
      {"http://u:p@blocked.net.:81/c", "blocked.net."},
      {"http://BLOCKED.NET/c", "blocked.net"},
      {"http://blocked%2Enet/c", "blocked.net"},
      {"http://blocked.net:8080/c", "blocked.net"},
      {"http://u:p@blocked.net/c", "blocked.net"},
  };
  for (const auto& c : cases) {
    const auto r = add(std::string(R"({"name":"C","url":")") + c.url + R"("})");
    EXPECT_EQ(r.status, 422) << c.url << ": " << r.body;
    EXPECT_EQ(r.body, json({{"error", std::string(c.domain) + " is blacklisted"}}).dump()) << c.url;
  }
  // No refused spelling wrote a row.
  EXPECT_TRUE(own_rows().empty());

  // A host with a trailing dot that is not blocked is stored as normalised; blocking its domain
  // removes it, and unblocking with the dot lifts that block.
  const auto added = add(R"({"name":"D","url":"http://free.org./c"})");
  ASSERT_EQ(added.status, 201) << added.body;
  EXPECT_EQ(json::parse(added.body)["domain"], "free.org.");
  // Blocking "free.org" removes the stored "free.org." row, so the block matches the dotted host
  // too.
  EXPECT_EQ(server.json("POST", "/api/backlinks/blocked", R"({"domain":"free.org"})").body,
            R"({"removed":1})");
  EXPECT_EQ(server.request("DELETE", "/api/backlinks/blocked/free.org.").status, 204);
  // After the unblock only the fixture's blocked.net is listed.
  EXPECT_EQ(server.request("GET", "/api/backlinks/blocked").body,
            R"([{"domain":"blocked.net","reason":null,"created_at":0}])");
}

TEST_F(OwnDirectoriesTest, AnswersTheRowInDeclaredOrderAndKeepsTheFirstOfOneUrl) {
  const auto first = add(R"({"name":"First","url":"https://dir.io","cost":"paid"})");
  ASSERT_EQ(first.status, 201) << first.body;
  const auto parsed = nlohmann::ordered_json::parse(first.body);
  std::vector<std::string> keys;
  // ordered_json keeps the members in the order they came, so this reads the answer's own member
  // order.
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id",           "name",           "url",
                                            "domain",       "category",       "cost",
                                            "link",         "notes",          "source",
                                            "authority",    "authority_rank", "status",
                                            "product",      "listing_url",    "listing_notes",
                                            "link_found",   "link_rel",       "checked_at",
                                            "check_error",  "target_url",     "links",
                                            "target_linked"}));
  EXPECT_EQ(parsed["source"], "custom");

  // The same URL in another spelling: the stored row unchanged, with its id and first name.
  const auto second = add(R"({"name":"Second","url":"HTTPS://DIR.io/","category":"dev"})");
  ASSERT_EQ(second.status, 201) << second.body;
  // Byte for byte the first answer. The second call updated nothing: not the name, the category or
  // the cost.
  EXPECT_EQ(second.body, first.body);
  // Another site holds its own row for the same URL.
  const auto theirs = add(R"({"name":"Theirs","url":"https://dir.io/"})", "other.org");
  ASSERT_EQ(theirs.status, 201) << theirs.body;
  // A separate row with its own id, though the key text "site:…" differs only by site id.
  EXPECT_NE(json::parse(theirs.body)["id"], parsed["id"]);
  EXPECT_EQ(own_rows(7).size(), 1u);
  EXPECT_EQ(own_rows(8).size(), 1u);
}

TEST_F(OwnDirectoriesTest, AllowsFiveHundredRowsPerSite) {
  // 498 custom rows and one from the AI job: 499 in all, so one more fits.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 498) "
      "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, source, "
      "created_at) SELECT 'site:7:https://d' || i || '.io/', 7, 'D' || i, 'https://d' || i || "
      "'.io/', 'd' || i || '.io', 'other', 'unknown', 'unknown', 'custom', 0 FROM n;"
      "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, source, "
      "created_at) VALUES ('site:7:https://ai.io/', 7, 'AI', 'https://ai.io/', 'ai.io', 'other', "
      "'free', 'unknown', 'ai', 0)");
  // The 500th row: the limit counts custom and AI rows of the site together.
  EXPECT_EQ(add(R"({"name":"Last","url":"https://last.io/"})").status, 201);
  EXPECT_EQ(own_rows().size(), 500u);
  // With 500, even a URL the site already holds is refused; another site is not limited.
  for (const char* url : {"https://more.io/", "https://last.io/"}) {
    const auto r = add(std::string(R"({"name":"More","url":")") + url + "\"}");
    EXPECT_EQ(r.status, 422) << url;
    EXPECT_EQ(r.body, R"({"error":"at most 500 custom entries per site"})") << url;
  }
  // The limit is per site: other.org still adds the same URL.
  EXPECT_EQ(add(R"({"name":"More","url":"https://more.io/"})", "other.org").status, 201);
}

TEST_F(OwnDirectoriesTest, BodyAndSiteRefusals) {
  // Missing members, wrong types and a non-object body all answer 422 with the deserializer's
  // message. Only fragments are checked, not the whole text.
  const auto no_url = add(R"({"name":"X"})");
  EXPECT_EQ(no_url.status, 422);
  EXPECT_NE(no_url.body.find("missing field `url`"), std::string::npos) << no_url.body;
  const auto wrong_type = add(R"({"name":"X","url":"https://x.io/","cost":1})");
  EXPECT_EQ(wrong_type.status, 422);
  EXPECT_NE(wrong_type.body.find("cost: invalid type"), std::string::npos) << wrong_type.body;
  const auto not_object = add(R"("x")");
  EXPECT_EQ(not_object.status, 422);
  EXPECT_NE(not_object.body.find("struct NewDirectory"), std::string::npos) << not_object.body;
  // A valid body for an unknown site answers 404.
  const auto unknown_site = add(R"({"name":"X","url":"https://x.io/"})", "nowhere.org");
  EXPECT_EQ(unknown_site.status, 404);
  EXPECT_EQ(unknown_site.body, R"({"error":"site not found"})");
  // None of these requests wrote a row for site 7.
  EXPECT_TRUE(own_rows().empty());
}

}  // namespace
}  // namespace kestrune::api
