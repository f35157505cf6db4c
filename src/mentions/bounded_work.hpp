// A bounded set of workers for one mention run: `count` items go through a shared counter to at
// most `workers` threads started for the call, never one thread per item. Kept apart so that the
// run can move onto a shared fan-out helper without other changes.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <thread>
#include <vector>

namespace kestrune::mentions {

// Calls `work(i)` for every i in [0, count) with at most `workers` (at least 1) calls running at a
// time, on min(workers, count) threads that are joined before it returns. `work` must not throw.
inline void run_bounded(std::size_t count, std::size_t workers,
                        const std::function<void(std::size_t)>& work) {
  const std::size_t threads = std::min(std::max<std::size_t>(workers, 1), count);
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    for (std::size_t i = next++; i < count; i = next++) work(i);
  };
  std::vector<std::jthread> pool;
  pool.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(loop);
}

}  // namespace kestrune::mentions
