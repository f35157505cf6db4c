// The days a sync fetches and how they are cut into chunks.
#include "gsc/sync_window.hpp"

#include <gtest/gtest.h>

namespace kestrune::gsc {
namespace {

constexpr std::int64_t k_now = 1'773'100'800 + 3600;  // 2026-03-10T01:00:00Z

TEST(SyncWindow, EndsYesterdayAndCutsThirtyDayChunks) {
  struct {
    std::uint32_t days;
    std::string start;
    std::size_t chunks;
    std::string last_chunk_first;
  } cases[] = {
      {0, "2026-03-09", 1, "2026-03-09"},  // 0 is read as 1
      {1, "2026-03-09", 1, "2026-03-09"},
      {2, "2026-03-08", 1, "2026-03-08"},
      {30, "2026-02-08", 1, "2026-02-08"},
      {31, "2026-02-07", 2, "2026-03-09"},
      {60, "2026-01-09", 2, "2026-02-08"},
      {61, "2026-01-08", 3, "2026-03-09"},
      {480, "2024-11-15", 16, "2026-02-08"},
      {481, "2024-11-15", 16, "2026-02-08"},  // more than 480 is read as 480
      {4'294'967'295u, "2024-11-15", 16, "2026-02-08"},
  };
  for (const auto& c : cases) {
    const auto w = sync_window(k_now, c.days);
    EXPECT_EQ(w.end, "2026-03-09") << c.days;
    EXPECT_EQ(w.start, c.start) << c.days;
    ASSERT_EQ(w.chunks.size(), c.chunks) << c.days;
    EXPECT_EQ(w.chunks.front().first, c.start) << c.days;
    EXPECT_EQ(w.chunks.back().first, c.last_chunk_first) << c.days;
    EXPECT_EQ(w.chunks.back().last, "2026-03-09") << c.days;
  }
}

TEST(SyncWindow, ChunksTouchWithoutOverlap) {
  const auto w = sync_window(k_now, 31);
  EXPECT_EQ(w.chunks[0].first, "2026-02-07");
  EXPECT_EQ(w.chunks[0].last, "2026-03-08");
  EXPECT_EQ(w.chunks[1].first, "2026-03-09");
  // Midnight UTC is already the next day; a second before it is not.
  EXPECT_EQ(sync_window(1'773'100'800, 1).end, "2026-03-09");
  EXPECT_EQ(sync_window(1'773'100'799, 1).end, "2026-03-08");
}

}  // namespace
}  // namespace kestrune::gsc
