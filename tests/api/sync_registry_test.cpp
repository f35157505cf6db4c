// The in-memory registry of Search Console syncs.
#include "api/sync_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace kestrune::api {
namespace {

// A running entry with fixed dates and the given start time. rows keeps its default, which is 0
// below.
SyncProgress running(std::int64_t started_at) {
  SyncProgress p;
  p.running = true;
  p.start_date = "2026-01-01";
  p.end_date = "2026-01-28";
  p.started_at = started_at;
  return p;
}

TEST(SyncRegistry, OneRunningSyncPerSiteAndFinishedEntriesAreReplaced) {
  SyncRegistry registry;
  EXPECT_FALSE(registry.get_sync_progress(1));
  registry.update_sync_progress(1, [](SyncProgress& p) { p.rows = 5; });  // no entry: no effect
  EXPECT_FALSE(registry.get_sync_progress(1));

  // A second start while one is running is refused and keeps the first start time.
  EXPECT_TRUE(registry.mark_sync_running(1, running(100)));
  EXPECT_FALSE(registry.mark_sync_running(1, running(200)));
  EXPECT_EQ(registry.get_sync_progress(1)->started_at, 100);
  EXPECT_TRUE(registry.mark_sync_running(2, running(300)));  // other sites are independent

  // Marks the entry as finished, and it stays readable afterwards.
  registry.update_sync_progress(1, [](SyncProgress& p) {
    p.running = false;
    p.finished_at = 150;
    p.error = "http: timed out";
  });
  auto copy = registry.get_sync_progress(1);
  EXPECT_FALSE(copy->running);
  copy->rows = 99;  // readers get copies
  // The change made to the copy did not reach the stored entry.
  EXPECT_EQ(registry.get_sync_progress(1)->rows, 0u);

  // A finished entry is replaced by a new start, so the old error and finish time are gone.
  EXPECT_TRUE(registry.mark_sync_running(1, running(400)));
  auto fresh = registry.get_sync_progress(1);
  EXPECT_TRUE(fresh->running);
  EXPECT_FALSE(fresh->error);
  EXPECT_FALSE(fresh->finished_at);
}

TEST(SyncRegistry, ConcurrentStartsRegisterExactlyOne) {
  SyncRegistry registry;
  std::atomic<int> accepted{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] { accepted += registry.mark_sync_running(7, running(i)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(accepted, 1);
}

}  // namespace
}  // namespace kestrune::api
