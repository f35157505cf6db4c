// A bounded fan-out for one run: the run's items go through a queue to at most `workers` threads
// (the calling thread among them), so at most that many items are in flight however many items
// there are (a sitemap run may hold thousands). Each item's failure is caught and kept with its
// result; the results come back in item order once every item has finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/threads.hpp"

namespace kestrune::core {

// The outcome of one item: its value, or the display text of what it threw.
template <class R>
struct ItemResult {
  std::optional<R> value;
  std::optional<std::string> error;
  bool ok() const { return !error.has_value(); }
};

// Runs `work(item)` for every item with at most `workers` (at least 1) running at a time: the
// calling thread and up to min(workers, items.size()) - 1 threads started for this call and joined
// before it returns. A thread the system refuses only means fewer workers: the calling thread
// works through the items still, so none is lost. Never throws on an item's failure; gives one
// result per item, in item order.
// An item whose work returns nothing gives an empty std::monostate value on success.
template <class T, class F, class R = std::invoke_result_t<F&, const T&>,
          class V = std::conditional_t<std::is_void_v<R>, std::monostate, R>>
std::vector<ItemResult<V>> fan_out(const std::vector<T>& items, std::size_t workers, F work) {
  std::vector<ItemResult<V>> results(items.size());
  const std::size_t threads = std::min(std::max<std::size_t>(workers, 1), items.size());
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    for (std::size_t i = next++; i < items.size(); i = next++) {
      try {
        if constexpr (std::is_void_v<R>) {
          work(items[i]);
          results[i].value.emplace();
        } else {
          results[i].value.emplace(work(items[i]));
        }
      } catch (...) {
        results[i].error = caught_error().text();
      }
    }
  };
  {
    std::vector<std::thread> pool;
    struct JoinAll {
      std::vector<std::thread>& threads;
      ~JoinAll() {
        for (auto& thread : threads) thread.join();
      }
    } join_all{pool};
    pool.reserve(threads);
    for (std::size_t t = 1; t < threads; ++t) {
      try {
        pool.push_back(make_thread(run));
      } catch (const TaskRefused&) {
        break;  // the workers made so far and this thread share the items
      }
    }
    run();
  }  // joined here
  return results;
}

}  // namespace kestrune::core
