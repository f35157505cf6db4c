// The in-memory registry of background runs by key.
#include "core/run_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace kestrune::core {
namespace {

// Only the date range and start time are set; every other field keeps its default.
RunProgress running(std::int64_t started_at) {
  RunProgress p;
  p.first = "2026-01-01";
  p.last = "2026-01-28";
  p.started_at = started_at;
  return p;
}

TEST(RunRegistry, OneRunningRunPerKeyAndFinishedEntriesAreReplaced) {
  RunRegistry registry;
  EXPECT_FALSE(registry.get("gsc-sync:1"));
  registry.update("gsc-sync:1", [](RunProgress& p) { p.items = 5; });  // no entry: no effect
  EXPECT_FALSE(registry.get("gsc-sync:1"));
  EXPECT_FALSE(registry.running("gsc-sync:1"));

  EXPECT_TRUE(registry.try_start("gsc-sync:1", running(100)));
  EXPECT_TRUE(registry.running("gsc-sync:1"));
  // A second start on a running key is refused and leaves the first entry's start time of 100 in
  // place.
  EXPECT_FALSE(registry.try_start("gsc-sync:1", running(200)));
  EXPECT_EQ(registry.get("gsc-sync:1")->started_at, 100);
  EXPECT_TRUE(registry.try_start("gsc-sync:2", running(300)));  // other keys are independent

  registry.update("gsc-sync:1", [](RunProgress& p) { p.current = "2026-01-01"; });
  // finish clears running and current and records the end time and error, as the checks below
  // show.
  registry.finish("gsc-sync:1", 150, "http: timed out");
  auto copy = registry.get("gsc-sync:1");
  EXPECT_FALSE(copy->running);
  EXPECT_FALSE(copy->current);
  EXPECT_EQ(copy->finished_at, 150);
  EXPECT_EQ(copy->error, "http: timed out");
  copy->items = 99;  // readers get copies
  EXPECT_EQ(registry.get("gsc-sync:1")->items, 0u);

  // A finished entry does not block a new start; the new record replaces it whole, so the old end
  // time and error are gone.
  EXPECT_TRUE(registry.try_start("gsc-sync:1", running(400)));
  auto fresh = registry.get("gsc-sync:1");
  EXPECT_TRUE(fresh->running);
  EXPECT_FALSE(fresh->error);
  EXPECT_FALSE(fresh->finished_at);
}

// try_start can hand back, through its optional out parameter, the entry it displaced, or nullopt
// when the key had none. put_back restores exactly that: it removes the key again, or reinstates
// the finished entry with its start, end and error.
TEST(RunRegistry, PutBackUndoesAStartThatNeverRan) {
  RunRegistry registry;
  std::optional<RunProgress> replaced;
  // A key without an entry has none again.
  ASSERT_TRUE(registry.try_start("a", running(100), &replaced));
  EXPECT_FALSE(replaced);
  registry.put_back("a", replaced);
  EXPECT_FALSE(registry.get("a"));
  EXPECT_TRUE(registry.try_start("a", running(110)));

  // A finished entry comes back as it was, end and error included.
  ASSERT_TRUE(registry.try_start("b", running(200)));
  registry.finish("b", 250, "upstream 503: busy");
  // Restarting a finished key fills replaced with the finished record.
  ASSERT_TRUE(registry.try_start("b", running(300), &replaced));
  ASSERT_TRUE(replaced);
  registry.put_back("b", replaced);
  const auto back = registry.get("b");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->running);
  EXPECT_EQ(back->started_at, 200);
  EXPECT_EQ(back->finished_at, 250);
  EXPECT_EQ(back->error, "upstream 503: busy");
}

// Sixteen threads race to start one key, and summing the bool results counts acceptances. Exactly
// one must win, so the check for a running entry and the insert have to act as one step.
TEST(RunRegistry, ConcurrentStartsRegisterExactlyOne) {
  RunRegistry registry;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { accepted += registry.try_start("k", running(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace kestrune::core
