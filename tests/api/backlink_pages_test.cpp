// The backlink pages over loopback: links of live listings and targets still missing, grouped by
// page key, Search Console rows of several forms of one page folded into it over the 28 days
// before now, the order of the pages and the member order of each.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/text.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::TestServer;

// 2027-01-15T08:00:00Z: the window starts on 2026-12-18.
constexpr std::int64_t k_pages_now = 1'800'000'000;

std::string links(const std::string& items) { return "[" + items + "]"; }
std::string link(const std::string& url, const std::string& rel, const std::string& anchor) {
  return R"({"url":")" + url + R"(","rel":")" + rel + R"(","anchor":")" + anchor + R"("})";
}

class BacklinkPagesTest : public ::testing::Test {
 protected:
  BacklinkPagesTest() {
    core::set_clock_for_tests(
        [] { return std::chrono::system_clock::time_point(std::chrono::seconds(k_pages_now)); });
    exec(
        "DELETE FROM directories;"
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0), (8, "
        "'other.org', 0);");
    for (int id = 20; id <= 26; ++id) {
      const std::string n = std::to_string(id);
      exec(
          "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
          "source, created_at) VALUES (" +
          n + ", 'catalog:" + n + "', NULL, 'D" + n + "', 'https://d" + n + ".io/', 'd" + n +
          ".io', 'dev', 'free', 'unknown', 'catalog', 0)");
    }
    listing(20, "live", "'https://d20.io/l'",
            links(link("https://example.com/pricing", "dofollow", "P") + "," +
                  link("https://www.example.com/pricing/?x=1", "nofollow", "P2")),
            "'https://example.com/pricing'", "1", "5");
    // Live, but its links miss its target.
    listing(21, "live", "NULL", links(link("http://example.com/a/", "nofollow", "A")),
            "'https://example.com/target'", "0", "5");
    listing(22, "live", "NULL", links(link("https://example.com/b", "dofollow", "B")), "NULL",
            "NULL", "5");
    listing(23, "submitted", "NULL", "NULL", "'https://example.com/target'", "NULL", "NULL");
    listing(24, "skipped", "NULL", "NULL", "'https://example.com/skip'", "NULL", "NULL");
    listing(25, "rejected", "NULL", "NULL", "'https://example.com/skip'", "NULL", "5");
    listing(26, "lost", "NULL", links(link("https://example.com/lost", "dofollow", "L")), "NULL",
            "NULL", "5");
    exec(
        "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES "
        "(7, '2026-12-18', 'q1', 'http://www.example.com/pricing/', 3, 10, 2),"
        "(7, '2027-01-10', 'q2', 'https://example.com/pricing', 4, 30, 6),"
        "(7, '2026-12-17', 'q3', 'https://example.com/pricing', 100, 100, 1),"
        "(7, '2027-01-01', 'q1', 'https://example.com/b', 0, 4, 2.25),"
        "(7, '2027-01-01', 'q1', 'https://example.com/other', 50, 60, 1),"
        "(7, '2027-01-02', 'q1', 'https://example.com/target?utm=1', 2, 8, 3),"
        "(8, '2027-01-02', 'q1', 'https://example.com/a', 9, 9, 1)");
  }
  ~BacklinkPagesTest() override { core::set_clock_for_tests({}); }

  void listing(int id, const std::string& status, const std::string& listing_url,
               const std::string& found, const std::string& target, const std::string& linked,
               const std::string& checked_at) {
    exec(
        "INSERT INTO listings (site_id, directory_id, status, listing_url, link_targets, "
        "target_url, target_linked, checked_at, updated_at) VALUES (7, " +
        std::to_string(id) + ", '" + status + "', " + listing_url + ", " +
        (found == "NULL" ? found : "'" + found + "'") + ", " + target + ", " + linked + ", " +
        checked_at + ", 0)");
  }
  void exec(const std::string& sql) {
    auto conn = server.state().db->acquire();
    conn->exec(sql);
  }

  TestServer server;
};

TEST_F(BacklinkPagesTest, GroupsLinksAndTargetsByPageWithTheirSearchFigures) {
  const auto r = server.request("GET", "/api/sites/example.com/backlinks/pages");
  ASSERT_EQ(r.status, 200) << r.body;
  // /pricing: two forms of the page in Search Console (10 impressions at 2, 30 at 6) fold into
  // 40 at 5.0; the row before the window does not count. /a and /b tie on live links and clicks
  // and come in page order; /b's 2.25 rounds to 2.3; /a has no figures. /target gathers the live
  // listing that misses it and the unchecked submitted one. Skipped, rejected and lost listings,
  // a page without links, and another site's rows add nothing.
  EXPECT_EQ(
      r.body,
      R"([{"page":"example.com/pricing","live":2,"dofollow":1,"sources":[)"
      R"({"anchor":"P","id":20,"listing_url":"https://d20.io/l","name":"D20","rel":"dofollow"},)"
      R"({"anchor":"P2","id":20,"listing_url":"https://d20.io/l","name":"D20","rel":"nofollow"}],)"
      R"("missing":[],"clicks":7,"impressions":40,"position":5.0},)"
      R"({"page":"example.com/a","live":1,"dofollow":0,"sources":[{"anchor":"A","id":21,)"
      R"("listing_url":null,"name":"D21","rel":"nofollow"}],"missing":[],"clicks":0,)"
      R"("impressions":0,"position":null},)"
      R"({"page":"example.com/b","live":1,"dofollow":1,"sources":[{"anchor":"B","id":22,)"
      R"("listing_url":null,"name":"D22","rel":"dofollow"}],"missing":[],"clicks":0,)"
      R"("impressions":4,"position":2.3},)"
      R"({"page":"example.com/target","live":0,"dofollow":0,"sources":[],"missing":[)"
      R"({"checked":true,"id":21,"name":"D21","status":"live"},)"
      R"({"checked":false,"id":23,"name":"D23","status":"submitted"}],"clicks":2,)"
      R"("impressions":8,"position":3.0}])");
}

TEST_F(BacklinkPagesTest, ClicksOrderPagesWithEqualLinks) {
  // More clicks on /b than on /a put it first; the window moves with the clock.
  exec(
      "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) VALUES "
      "(7, '2027-01-03', 'q9', 'https://example.com/b/', 1, 1, 1)");
  auto r = server.request("GET", "/api/sites/example.com/backlinks/pages");
  ASSERT_EQ(r.status, 200);
  EXPECT_LT(r.body.find("\"example.com/b\""), r.body.find("\"example.com/a\"")) << r.body;
  // A day later the 2026-12-18 row has left the window.
  core::set_clock_for_tests([] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(k_pages_now + 86400));
  });
  r = server.request("GET", "/api/sites/example.com/backlinks/pages");
  EXPECT_NE(r.body.find(R"("clicks":4,"impressions":30,"position":6.0)"), std::string::npos)
      << r.body;
}

TEST_F(BacklinkPagesTest, EmptyAndUnknownSite) {
  EXPECT_EQ(server.request("GET", "/api/sites/other.org/backlinks/pages").body, "[]");
  const auto r = server.request("GET", "/api/sites/nowhere.org/backlinks/pages");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"site not found"})");
}

}  // namespace
}  // namespace kestrune::api
