// The `wins` command through the real binary.
#include "cli/wins_commands.hpp"

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace kestrune::cli {
namespace {

using testing::describe;

// Uses CliTest, the same base as the sync tests, not DbCliTest.
class WinsCommandsTest : public testing::CliTest {};

// Nine hundred days is far past a site that has no rows. Both dates come out null, both totals
// blocks are zero, and both lists are empty. Members appear in this fixed order, not sorted by key
// as in the track report.
TEST_F(WinsCommandsTest, WinsOfASiteWithoutRowsIsTheEmptyReport) {
  ASSERT_EQ(run_db({"add-site", "a.com"}).status, 0);
  const auto r = run_db({"wins", "a.com", "--days", "1000"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(
      r.out,
      "{\n  \"start_date\": null,\n  \"end_date\": null,\n  \"totals\": {\n    \"clicks\": 0,\n"
      "    \"impressions\": 0,\n    \"queries\": 0,\n    \"pages\": 0\n  },\n  \"previous\": {\n"
      "    \"clicks\": 0,\n    \"impressions\": 0,\n    \"queries\": 0,\n    \"pages\": 0\n"
      "  },\n  \"striking_distance\": [],\n  \"low_ctr_pages\": []\n}\n");
}

}  // namespace
}  // namespace kestrune::cli
