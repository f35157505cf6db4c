// Blocked directory domains over loopback: what a block removes (the domain and its subdomains,
// never a look-alike, and "_" or "%" in a domain match only themselves), the reason's rules, the
// list, and the unblock that brings the catalog's entries back as new rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "backlinks/blocked.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::TestServer;

// Each test builds its own fixture and TestServer, seeded with site 7, five custom directories and
// live listings on 502 and 503. The assertions read the database through exec and text.
class BlockedRoutesTest : public ::testing::Test {
 protected:
  BlockedRoutesTest() {
    // The rows are chosen per rule. 501 is example.org itself, 502 a subdomain, 503 the look-alike
    // badexample.org, 504 x.abc.org for the "_" check and 505 x.a.org as a subdomain of a.org. The
    // listing on 502 must go with its directory, while the one on 503 stays.
    exec(
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0);"
        "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
        "source, created_at) VALUES "
        "(501, 'custom:7:a', 7, 'A', 'https://example.org/', 'example.org', 'other', 'free', "
        "'unknown', 'custom', 0),"
        "(502, 'custom:7:b', 7, 'B', 'https://forum.example.org/', 'forum.example.org', 'other', "
        "'free', 'unknown', 'custom', 0),"
        "(503, 'custom:7:c', 7, 'C', 'https://badexample.org/', 'badexample.org', 'other', "
        "'free', 'unknown', 'ai', 0),"
        "(504, 'custom:7:d', 7, 'D', 'https://x.abc.org/', 'x.abc.org', 'other', 'free', "
        "'unknown', 'custom', 0),"
        "(505, 'custom:7:e', 7, 'E', 'https://x.a.org/', 'x.a.org', 'other', 'free', 'unknown', "
        "'custom', 0);"
        "INSERT INTO listings (site_id, directory_id, status, updated_at) VALUES (7, 502, 'live', "
        "0), (7, 503, 'live', 0)");
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }
  // Returns the first column of the first row as text, or "NULL" when there is no row or the value
  // is null, so a group_concat over no rows reads as "NULL".
  std::string text(const std::string& sql) {
    auto conn = server.state().db->acquire();
    auto st = conn->prepare(sql);
    return st.step() && !st.is_null(0) ? st.get_text(0) : "NULL";
  }
  // Posts the body through server.json; callers check the raw status and body text.
  testing::HttpResponse block(const std::string& body) {
    return server.json("POST", "/api/backlinks/blocked", body);
  }

  TestServer server;
};

TEST_F(BlockedRoutesTest, BlockingRemovesTheDomainAndItsSubdomainsOnly) {
  // The text carries a scheme, www, capitals and a path, yet still reduces to example.org. That
  // removes 501 and 502 but not 503, hence removed 2, and the reason is stored trimmed.
  auto r = block(R"({"domain":"https://www.Example.org/some/page","reason":"  link farm  "})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"removed":2})");
  EXPECT_EQ(text("SELECT group_concat(id) FROM directories WHERE id > 500"), "503,504,505");
  // The listing on 502 went with its directory; the one on the look-alike 503 remains.
  EXPECT_EQ(text("SELECT group_concat(directory_id) FROM listings"), "503");
  EXPECT_EQ(text("SELECT reason FROM blocked_domains"), "link farm");

  // "_" and "%" are letters of the domain, not wildcards: "a_c.org" covers neither x.abc.org
  // nor anything else but itself and its subdomains.
  r = block(R"({"domain":"a_c.org"})");
  // a_c.org names no row, so nothing is removed and x.abc.org (504) survives.
  EXPECT_EQ(r.body, R"({"removed":0})");
  r = block(R"({"domain":"%.org"})");
  EXPECT_EQ(r.status, 422) << r.body;  // not a host
  // The refused request changed nothing: 503, 504 and 505 are all still there.
  EXPECT_EQ(text("SELECT group_concat(id) FROM directories WHERE id > 500"), "503,504,505");
  r = block(R"({"domain":"a.org"})");
  // a.org removes x.a.org (505) only; x.abc.org is not under a.org.
  EXPECT_EQ(r.body, R"({"removed":1})");
  EXPECT_EQ(text("SELECT group_concat(id) FROM directories WHERE id > 500"), "503,504");
}

// Each text goes straight to blocked_domain_from_text; an empty expected domain stands for an
// empty optional. So single-label hosts, an empty text and a text with an inner space are refused.
TEST_F(BlockedRoutesTest, DomainTextsReasonsAndTheList) {
  struct Case {
    std::string text;
    std::string domain;  // empty: refused
  } cases[] = {
      {"https://www.Example.com/path?x=1", "example.com"},
      {"www.example.com", "example.com"},
      {"example.com:8080", "example.com"},
      {"  example.com/  ", "example.com"},
      {"http://user:pw@Sub.Example.net:81/", "sub.example.net"},
      {"https://Example.com./", "example.com"},  // the DNS root: the same host
      {"example.com.", "example.com"},
      {"localhost", ""},
      {"", ""},
      {"https://intranet/", ""},
      {"exa mple.com", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backlinks::blocked_domain_from_text(c.text).value_or(""), c.domain) << c.text;
  }
  auto r = block(R"({"domain":"  intranet "})");
  EXPECT_EQ(r.status, 422);
  // The error quotes the text as sent, spaces included, not its trimmed form.
  EXPECT_EQ(r.body, R"({"error":"invalid domain:   intranet "})");
  // A body with no domain member is refused with 422 as well.
  EXPECT_EQ(server.json("POST", "/api/backlinks/blocked", R"({"reason":"x"})").status, 422);

  EXPECT_EQ(server.request("GET", "/api/backlinks/blocked").body, "[]");
  // A 400-character reason; the list below shows it cut to 300.
  block(R"({"domain":"zz.org","reason":")" + std::string(400, 'r') + R"("})");
  block(R"({"domain":"aa.org","reason":"first"})");
  // Pins both rows to one created_at so the list can be compared as exact text.
  exec("UPDATE blocked_domains SET created_at = 11");
  // Blocking aa.org again removes nothing but replaces its reason: the blank text is stored as
  // null, as the list shows.
  EXPECT_EQ(block(R"({"domain":"aa.org","reason":"   "})").body, R"({"removed":0})");
  // aa.org comes before zz.org although zz.org was blocked first.
  EXPECT_EQ(server.request("GET", "/api/backlinks/blocked").body,
            R"([{"domain":"aa.org","reason":null,"created_at":11},)"
            R"({"domain":"zz.org","reason":")" +
                std::string(300, 'r') + R"(","created_at":11}])");
}

TEST_F(BlockedRoutesTest, UnblockingBringsTheCatalogBackAsNewRows) {
  // The code host carries eight catalog entries; one has a listing, one site directory too.
  const std::string ids_on_host =
      "SELECT group_concat(id) FROM directories WHERE domain = 'github.com'";
  const std::string before = text(ids_on_host);
  exec(
      "INSERT INTO listings (site_id, directory_id, status, updated_at) SELECT 7, id, 'live', 0 "
      "FROM directories WHERE key = 'catalog:github';"
      "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
      "source, created_at) VALUES (600, 'custom:7:g', 7, 'G', 'https://gist.github.com/', "
      "'gist.github.com', 'other', 'free', 'unknown', 'custom', 0)");
  // Nine removed: the eight catalog entries on github.com plus custom directory 600 on
  // gist.github.com.
  EXPECT_EQ(block(R"({"domain":"github.com"})").body, R"({"removed":9})");
  // 98 left, so the catalog held 106 entries before the block.
  EXPECT_EQ(text("SELECT count(*) FROM directories WHERE source = 'catalog'"), "98");

  // Restarting keeps them out: the catalog refresh skips a blocked domain.
  backlinks::unblock_domain(*server.state().db, "not-blocked.org");
  EXPECT_EQ(text("SELECT count(*) FROM directories WHERE source = 'catalog'"), "98");

  auto r = server.request("DELETE", "/api/backlinks/blocked/WWW.GitHub.com");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(text("SELECT count(*) FROM blocked_domains"), "0");
  // 98 plus the eight github.com entries gives 106.
  EXPECT_EQ(text("SELECT count(*) FROM directories WHERE source = 'catalog'"), "106");
  const std::string after = text(ids_on_host);
  EXPECT_NE(after, before);
  // Takes the first id of the comma list; an id above 106 shows the entries came back as new rows,
  // not with their old ids.
  EXPECT_GT(std::stoll(after.substr(0, after.find(','))), 106) << after;  // fresh ids
  // The listing on the catalog entry was dropped with it and is not brought back.
  EXPECT_EQ(text("SELECT count(*) FROM listings WHERE directory_id < 500"), "0");
  // Custom directory 600 is not part of the catalog, so the unblock does not restore it.
  EXPECT_EQ(text("SELECT count(*) FROM directories WHERE id = 600"), "0");

  // Unblocking what is not blocked still refreshes the catalog, then answers 404.
  exec("DELETE FROM directories WHERE key = 'catalog:producthunt'");
  r = server.request("DELETE", "/api/backlinks/blocked/github.com");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"not blacklisted"})");
  EXPECT_EQ(text("SELECT count(*) FROM directories WHERE key = 'catalog:producthunt'"), "1");
  // Passing empty headers sends no token, and the route refuses that with 401.
  EXPECT_EQ(server.request("DELETE", "/api/backlinks/blocked/github.com", {}, {}).status, 401);
}

}  // namespace
}  // namespace kestrune::api
