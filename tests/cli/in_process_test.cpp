// The in-process command runner: a command that never ends fails its test instead of holding the
// suite.
#include "support/in_process.hpp"

#include <gtest/gtest.h>

#include <future>

namespace kestrune::testing {
namespace {

TEST(InProcessDeathTest, AHangingCommandEndsTheTestProcessAtItsTimeout) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::promise<int> never;
        run_with_deadline([&] { return never.get_future().get(); }, std::chrono::seconds(1),
                          "kestrune track example.com");
      },
      ::testing::ExitedWithCode(124),
      "run_in_process: kestrune track example.com did not end within 1 s");
}

TEST(InProcessDeathTest, ACommandThatEndsInTimeGivesItsStatusAndPassesItsErrorOn) {
  EXPECT_EQ(run_with_deadline([] { return 3; }, std::chrono::seconds(1), "x"), 3);
  EXPECT_THROW(run_with_deadline([]() -> int { throw std::runtime_error("boom"); },
                                 std::chrono::seconds(1), "x"),
               std::runtime_error);
}

}  // namespace
}  // namespace kestrune::testing
