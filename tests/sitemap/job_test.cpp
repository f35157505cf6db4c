// The daily "job:sitemap" over the real hooks: a site whose run is in progress is skipped and
// withholds the stamp; otherwise its check runs, and a failed check is logged and withholds it.
#include <gtest/gtest.h>

#include "app/serve_jobs.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "jobs/run_jobs.hpp"
#include "sitemap/site_fixture.hpp"

namespace kestrune::sitemap {
namespace {

using support::FakeResponse;

class SitemapJobTest : public testing::SiteFixture {
 protected:
  SitemapJobTest() {
    // Every other job counts as just done, so only the sitemap check is due.
    for (const char* key : {"job:gsc", "job:mentions", "job:authority", "job:authority_history",
                            "job:backlinks", "job:pagespeed"})
      db::kv_set(*state.db, key, std::to_string(core::now_unix()));
    fake.on("/s.xml", FakeResponse{200, testing::urlset({url("/p")})});
    fake.on("/p", FakeResponse{200, "<html>", "text/html"});
    store_sitemap("/s.xml");
  }
  std::string pass() {
    ::testing::internal::CaptureStderr();
    jobs::run_jobs(state, app::serve_jobs());
    return ::testing::internal::GetCapturedStderr();
  }
  std::vector<std::string> runs() {
    return column(
        "SELECT (finished_at IS NOT NULL) || ' ' || IFNULL(error, '-') FROM "
        "sitemap_runs ORDER BY id");
  }
};

TEST_F(SitemapJobTest, SkipsARunningSiteAndStampsOnlyAfterAGoodPass) {
  exec("INSERT INTO sitemap_runs (site_id, started_at) VALUES (1, " +
       std::to_string(core::now_unix() - 600) + ")");
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(runs(), std::vector<std::string>{"0 -"});  // no run started
  EXPECT_FALSE(db::kv_get(*state.db, "job:sitemap"));

  // The check fails: logged with the site, stored in its row, no stamp.
  exec("UPDATE sitemap_runs SET finished_at = 1");
  fake.on("/s.xml", FakeResponse{500, "down"});
  const std::string log = pass();
  const std::string error = url("/s.xml") + " returned HTTP 500";
  EXPECT_NE(log.find("sitemap check failed"), std::string::npos) << log;
  EXPECT_NE(log.find("example.com"), std::string::npos) << log;
  EXPECT_EQ(runs(), (std::vector<std::string>{"1 -", "1 " + error}));
  EXPECT_FALSE(db::kv_get(*state.db, "job:sitemap"));

  fake.on("/s.xml", FakeResponse{200, testing::urlset({url("/p")})});
  EXPECT_EQ(pass(), "");
  EXPECT_EQ(runs(), (std::vector<std::string>{"1 -", "1 " + error, "1 -"}));
  EXPECT_TRUE(db::kv_get(*state.db, "job:sitemap"));
}

}  // namespace
}  // namespace kestrune::sitemap
