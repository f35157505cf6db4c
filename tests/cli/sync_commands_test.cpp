// The `sync` command (and `wins`, whose unknown-site refusal shares the table): refusals through
// the real binary, and the sync body
// against a fake Google in-process (the binary reads its Google settings from the environment,
// which cannot point at a fake).
#include "cli/sync_commands.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "cli/cli_fixture.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "google/fake_google.hpp"
#include "sites/sites.hpp"
#include "support/errors.hpp"

namespace kestrune::cli {
namespace {

using testing::describe;

class SyncCommandsTest : public testing::CliTest {};

TEST_F(SyncCommandsTest, RefusalsPrintOneErrorLine) {
  ASSERT_EQ(run_db({"add-site", "bare.com"}).status, 0);
  ASSERT_EQ(run_db({"add-site", "prop.com", "--gsc", "sc-domain:prop.com"}).status, 0);
  struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"sync", "Nope.com"}, R"x(Error: "unknown site Nope.com (kestrune add-site Nope.com)")x"},
      {{"wins", "nope.com", "--days", "3"},
       R"x(Error: "unknown site nope.com (kestrune add-site nope.com)")x"},
      {{"sync", "bare.com", "--days", "0"},
       R"x(Error: Invalid("site has no Search Console property"))x"},
      {{"sync", "prop.com"},
       R"x(Error: Invalid("Google OAuth is not configured (SEO_GOOGLE_CLIENT_ID/SECRET/REDIRECT_URI)"))x"},
  };
  for (const auto& c : cases) {
    const auto r = run_db(c.args);
    EXPECT_EQ(r.status, 1) << describe(r);
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err, c.err + "\n") << c.args[1];
  }
  // Configured but not connected: the sync fails the same way and is recorded.
  env()["SEO_GOOGLE_CLIENT_ID"] = "id";
  env()["SEO_GOOGLE_CLIENT_SECRET"] = "top-secret";
  env()["SEO_GOOGLE_REDIRECT_URI"] = "https://x/cb";
  const auto r = run_db({"sync", "prop.com", "--days", "1000"});
  EXPECT_EQ(r.err, "Error: Invalid(\"Google is not connected\")\n");
  EXPECT_EQ(r.err.find("top-secret"), std::string::npos);
}

TEST(SyncCommandBody, PrintsTheRowsFetched) {
  testing::FakeGoogle fake([](const testing::QueryCall& call) {
    return support::FakeResponse::json(
        testing::rows_answer({{call.end_date, "q", "https://a.com/", 1, 2, 3},
                              {call.end_date, "q", "https://a.com/", 1, 2, 3}}));
  });
  testing::TempDir dir;
  const auto state = app::open_state(fake.settings(), dir.file("seo.sqlite"));
  db::kv_set(*state.db, "google:refresh_token", "r");
  {
    auto conn = state.db->acquire();
    conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES ('a.com', ?, 0)",
                  testing::k_property);
  }
  ::testing::internal::CaptureStdout();
  run_sync(state, Sync{"A.com", 31});
  // Two chunks of two rows each; the duplicates replace each other but count.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "4 rows\n");
}

TEST(SyncCommandBody, ASiteDeletedMidRunFailsAndLeavesTheLaterSiteAlone) {
  testing::TempDir dir;
  core::AppState state;
  // While Google answers, the site is deleted and registered again under the same domain a
  // second later: the same id and domain.
  testing::FakeGoogle fake([&state](const testing::QueryCall& call) {
    if (sites::delete_site(*state.db, "a.com")) {
      auto conn = state.db->acquire();
      conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES ('a.com', ?, 1)",
                    testing::k_property);
    }
    return support::FakeResponse::json(
        testing::rows_answer({{call.end_date, "q", "https://a.com/", 1, 2, 3}}));
  });
  state = app::open_state(fake.settings(), dir.file("seo.sqlite"));
  db::kv_set(*state.db, "google:refresh_token", "r");
  {
    auto conn = state.db->acquire();
    conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES ('a.com', ?, 0)",
                  testing::k_property);
  }
  ::testing::internal::CaptureStdout();
  const auto error = support::app_error_of([&] { run_sync(state, Sync{"a.com", 1}); });
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(error.text(), db::k_site_gone_message);
  auto conn = state.db->acquire();
  auto st = conn->prepare(
      "SELECT (SELECT COUNT(*) FROM sites), (SELECT COUNT(*) FROM gsc_rows) + (SELECT COUNT(*) "
      "FROM gsc_syncs)");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 1);  // the later site
  EXPECT_EQ(st.get_int64(1), 0);  // nothing of the old run under it
}

}  // namespace
}  // namespace kestrune::cli
