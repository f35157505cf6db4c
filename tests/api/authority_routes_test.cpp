// The authority routes over loopback: the directory refresh, watching a domain with its first
// snapshot, the summary list, one domain's history, unwatching, and the refusals with their texts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "authority/fake_providers.hpp"
#include "db/pool.hpp"
#include "support/fixed_clock.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using support::FakeRequest;
using support::FakeResponse;
using testing::FakeProviders;
using testing::TestServer;

// The clock is held at 2027-01-15 12:00 UTC while a test runs.
constexpr std::int64_t k_now = 1'800'014'400;
// The calendar day of k_now. Snapshot rows written during a test carry this day.
std::string today() { return "2027-01-15"; }

// Members are built in declaration order, so clock and fake exist before server's initializer
// calls fake.settings(). Passing true gives the server the fake's provider settings. Without it,
// the server gets the fake's settings with three false arguments, and the tests derived from that
// expect no provider key.
class AuthorityRoutesTest : public ::testing::Test {
 protected:
  explicit AuthorityRoutesTest(bool providers = false)
      : server(providers ? fake.settings() : fake.settings(false, false, false)) {}
  // Runs setup or change SQL on a connection taken from the server's own pool, so the routes see
  // the change.
  void exec(const std::string& sql) { server.state().db->acquire()->exec(sql); }
  // Returns the first column of the first row as text. It returns "" both when there is no row and
  // when the value is NULL, so callers compare against values that cannot be empty.
  std::string scalar(const std::string& sql) {
    auto conn = server.state().db->acquire();
    auto st = conn->prepare(sql);
    return st.step() && !st.is_null(0) ? st.get_text(0) : "";
  }
  // Posts {"domain": domain} through server.json, which sends it as a JSON request, unlike the
  // plain server.request used in the 415 check.
  testing::HttpResponse watch(const std::string& domain) {
    return server.json("POST", "/api/authority", json{{"domain", domain}}.dump());
  }

  testing::FixedClock clock{k_now};
  FakeProviders fake;
  TestServer server;
};

TEST_F(AuthorityRoutesTest, WatchingAUrlWatchesItsDomainAndAnswersTodaysRow) {
  const auto r = watch("https://www.Competitor.example/blog/?x=1");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"domain":"competitor.example","history":[{"ahrefs_dr":null,"day":")" +
                        today() +
                        R"(","moz_da":null,"opr":null,"opr_rank":null,"ref_domains":null}]})");
  EXPECT_EQ(scalar("SELECT group_concat(domain) FROM watched_domains"), "competitor.example");

  // Again: accepted, still one watch row, today's row snapshotted again.
  const std::string first = scalar("SELECT created_at FROM watched_domains");
  // opr is set to 1 so the next check can show that watching again re-snapshots today's row. "1
  // null" proves the row was overwritten in place, not duplicated or kept. The unchanged
  // created_at proves the watch row itself was kept.
  exec("UPDATE authority_history SET opr = 1");
  ASSERT_EQ(watch("competitor.example").status, 200);
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || created_at FROM watched_domains"), "1 " + first);
  EXPECT_EQ(scalar("SELECT COUNT(*) || ' ' || IFNULL(opr, 'null') FROM authority_history"),
            "1 null");
}

// The refused texts are a single label, an empty text, a non-ASCII name, a 64-character label and
// a padded scheme URL. The error repeats each text byte for byte, spaces included.
TEST_F(AuthorityRoutesTest, ATextThatIsNoDomainIsRefusedWithTheTextAsSent) {
  const std::string label64(64, 'a');
  for (const std::string& text :
       {std::string("localhost"), std::string(""), std::string("bücher.example"),
        label64 + ".example", std::string(" Ftp://x ")}) {
    const auto r = watch(text);
    EXPECT_EQ(r.status, 422) << text;
    EXPECT_EQ(r.body, (json{{"error", "not a domain: " + text}}.dump())) << text;
  }
  // A body of the wrong shape gets the reader's refusal.
  EXPECT_EQ(server.json("POST", "/api/authority", R"({"name":"a.example"})").status, 422);
  // Without the JSON request form the route answers 415 before reading the body. A body with the
  // wrong key gets 422. Neither refusal leaves any rows behind.
  EXPECT_EQ(server.request("POST", "/api/authority", R"({"domain":"a.example"})").status, 415);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM watched_domains"), "0");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM authority_history"), "0");
}

// With nothing stored, the list is [] and the check reports 0 domains.
TEST_F(AuthorityRoutesTest, ListsSitesAndWatchedDomainsOnce) {
  EXPECT_EQ(server.request("GET", "/api/authority").body, "[]");
  EXPECT_EQ(server.request("POST", "/api/authority/check").body, R"({"domains":0})");
  exec(R"(
    INSERT INTO sites (domain, created_at) VALUES ('site.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('site.example', 0);
    INSERT INTO authority_history (domain, day, opr, opr_rank, checked_at) VALUES
      ('site.example', '2026-01-01', 10.0, 3, 0), ('site.example', '2026-01-08', 10.125, 2, 0);
  )");
  ASSERT_EQ(watch("w.example").status, 200);
  const auto r = server.request("GET", "/api/authority");
  ASSERT_EQ(r.status, 200);
  // site.example is both a site and a watched domain but appears once, with site true. Its opr
  // change is 10.125 - 10.0 = 0.125, written as 0.13. w.example has a single row, so every change
  // member is null.
  EXPECT_EQ(r.body, R"([{"change":{"ahrefs_dr":null,"moz_da":null,"opr":0.13,"ref_domains":null},)"
                    R"("domain":"site.example","latest":{"ahrefs_dr":null,"day":"2026-01-08",)"
                    R"("moz_da":null,"opr":10.125,"opr_rank":2,"ref_domains":null},"site":true},)"
                    R"({"change":{"ahrefs_dr":null,"moz_da":null,"opr":null,"ref_domains":null},)"
                    R"("domain":"w.example","latest":{"ahrefs_dr":null,"day":")" +
                        today() +
                        R"(","moz_da":null,"opr":null,"opr_rank":null,"ref_domains":null},)"
                        R"("site":false}])");
  // Two domains, the site and the watched one, each counted once.
  EXPECT_EQ(server.request("POST", "/api/authority/check").body, R"({"domains":2})");
}

// 150 daily rows are stored from 2026-01-01, with ref_domains equal to the day offset. Only the
// newest 104 come back, oldest first. The first is offset 150 - 104 = 46, which is 2026-02-16. The
// last is offset 149, which is 2026-05-30.
TEST_F(AuthorityRoutesTest, HistoryOfADomainIsItsNewest104DaysOldestFirst) {
  {
    auto conn = server.state().db->acquire();
    for (int d = 0; d < 150; ++d)
      conn->execute(
          "INSERT INTO authority_history (domain, day, ref_domains, checked_at) "
          "VALUES ('example.com', date('2026-01-01', ?), ?, 0)",
          "+" + std::to_string(d) + " days", d);
  }
  const auto r = server.request("GET", "/api/authority/WWW.Example.com");
  ASSERT_EQ(r.status, 200);
  const auto rows = json::parse(r.body);
  ASSERT_EQ(rows.size(), 104u);
  EXPECT_EQ(rows.front()["day"], "2026-02-16");
  EXPECT_EQ(rows.front()["ref_domains"], 46);
  EXPECT_EQ(rows.back()["day"], "2026-05-30");
  EXPECT_EQ(server.request("GET", "/api/authority/none.example").body, "[]");
}

TEST_F(AuthorityRoutesTest, UnwatchingKeepsASitesHistoryAndDropsAWatchedDomains) {
  exec(R"(
    INSERT INTO sites (domain, created_at) VALUES ('site.example', 0);
    INSERT INTO watched_domains (domain, created_at) VALUES ('site.example', 0), ('w.example', 0);
    INSERT INTO authority_history (domain, day, checked_at) VALUES
      ('site.example', '2026-01-01', 0), ('w.example', '2026-01-01', 0);
  )");
  // Unwatching a site's domain answers 204 and keeps its history row. A second delete answers 404
  // "not watched".
  EXPECT_EQ(server.request("DELETE", "/api/authority/site.example").status, 204);
  const auto again = server.request("DELETE", "/api/authority/site.example");
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"not watched"})");
  EXPECT_EQ(json::parse(server.request("GET", "/api/authority/site.example").body).size(), 1u);

  // For a domain that is not a site, unwatching removes its history as well. The path is
  // normalized the same way as in the history route.
  const auto r = server.request("DELETE", "/api/authority/WWW.W.example");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(server.request("GET", "/api/authority/w.example").body, "[]");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM sites"), "1") << "a site is never removed here";
}

// With no Open PageRank key, the refresh is refused with a message naming the setting, and no
// request reaches the fake provider.
TEST_F(AuthorityRoutesTest, RefreshWithoutAKeyIs422) {
  const auto r = server.request("POST", "/api/backlinks/authority");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"x({"error":"no Open PageRank key configured (SEO_OPENPAGERANK_KEY)"})x");
  EXPECT_EQ(fake.server.request_count(), 0u);
}

class AuthorityProviderRoutesTest : public AuthorityRoutesTest {
 protected:
  AuthorityProviderRoutesTest() : AuthorityRoutesTest(true) {}
};

// With directories emptied and no sites, there is nothing to score: 0 domains and no provider
// call. Two sites are then each scored 4.5 by the fake. When the provider answers 500, the route
// answers 502 with the upstream status and body. Because the fake echoes the request into that
// body, the "SECRET" check shows the request's key is kept out of the answer.
TEST_F(AuthorityProviderRoutesTest, RefreshAnswersTheCountOrTheProvidersFailureWithoutItsKey) {
  exec("DELETE FROM directories");
  EXPECT_EQ(server.request("POST", "/api/backlinks/authority").body, R"({"domains":0})");
  EXPECT_EQ(fake.server.request_count(), 0u);

  exec("INSERT INTO sites (domain, created_at) VALUES ('a.example', 0), ('b.example', 0)");
  const auto ok = server.request("POST", "/api/backlinks/authority");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, R"({"domains":2})");
  EXPECT_EQ(scalar("SELECT group_concat(domain || '=' || score) FROM authority"),
            "a.example=4.5,b.example=4.5");

  fake.on_opr([](const std::vector<std::string>&, const FakeRequest& r) {
    return FakeResponse(500, "oops " + testing::echo(r));
  });
  const auto failed = server.request("POST", "/api/backlinks/authority");
  EXPECT_EQ(failed.status, 502);
  const std::string error = json::parse(failed.body)["error"];
  EXPECT_TRUE(error.starts_with("upstream 500: oops GET /opr/getPageRank?")) << error;
  EXPECT_EQ(failed.body.find("SECRET"), std::string::npos) << failed.body;
}

// Only the new domain is snapshotted: one Open PageRank batch holding just w.example and one
// history row, even though a site exists. Moz failing with 401 leaves moz_da null while the other
// providers' values are filled in, and the failure goes to stderr without the secret.
TEST_F(AuthorityProviderRoutesTest, WatchingSnapshotsThatDomainAloneWithEveryProvider) {
  exec("INSERT INTO sites (domain, created_at) VALUES ('site.example', 0)");
  fake.on_moz([](const std::string&, const FakeRequest& r) {
    return FakeResponse(401, testing::echo(r));  // logged as a warning, without the secret
  });
  ::testing::internal::CaptureStderr();
  const auto r = watch("w.example");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"domain":"w.example","history":[{"ahrefs_dr":42.0,"day":")" + today() +
                        R"(","moz_da":null,"opr":4.5,"opr_rank":1000,"ref_domains":null}]})");
  EXPECT_EQ(fake.opr_batches(), std::vector<std::vector<std::string>>{{"w.example"}});
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM authority_history"), "1") << "the site is not snapshotted";
  EXPECT_NE(log.find("moz failed"), std::string::npos) << log;
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

}  // namespace
}  // namespace kestrune::api
