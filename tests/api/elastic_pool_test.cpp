// The pool of the routes that wait on outside servers: a thread for each waiting task up to the
// cap, the rest in turn, and idle threads gone after their idle time.
#include "api/elastic_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "core/error.hpp"
#include "core/threads.hpp"
#include "support/refused_threads.hpp"

namespace kestrune::api {
namespace {

using namespace std::chrono_literals;

// Polls `done` until it holds or 10 s have passed; gives its last value.
bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  return done();
}

TEST(ElasticPool, EachWaitingTaskGetsAThreadUpToTheCapAndTheRestRunInTurn) {
  ElasticPool pool(4, 10s);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started = 0, finished = 0;
  for (int i = 0; i < 6; ++i) {
    pool.post([&] {
      ++started;
      released.wait();
      ++finished;
    });
  }
  EXPECT_TRUE(eventually([&] { return started == 4; }));
  EXPECT_EQ(pool.threads(), 4u);
  release.set_value();
  EXPECT_TRUE(eventually([&] { return finished == 6; }));
  EXPECT_EQ(started, 6);
}

TEST(ElasticPool, IdleThreadsEndAndNewWorkStartsNewOnes) {
  ElasticPool pool(8, 20ms);
  std::atomic<int> finished = 0;
  for (int round = 1; round <= 2; ++round) {
    for (int i = 0; i < 3; ++i) pool.post([&] { ++finished; });
    EXPECT_TRUE(eventually([&] { return finished == 3 * round; })) << round;
    EXPECT_TRUE(eventually([&] { return pool.threads() == 0; })) << round;
  }
}

TEST(ElasticPool, AThreadTheSystemRefusesIsThrownAndTheTaskIsNotKept) {
  ElasticPool pool(4, 10s);
  std::atomic<bool> refused_ran = false;
  {
    core::ScopedThreadMaker refusing(testing::refusing_after(0));
    try {
      pool.post([&] { refused_ran = true; });
      ADD_FAILURE() << "a task was taken without a thread to run it";
    } catch (const core::TaskRefused& e) {
      EXPECT_EQ(e.what(), testing::no_thread_refusal());
    }
    EXPECT_EQ(pool.threads(), 0u);
  }
  // The pool goes on: the next task gets a thread, and the refused one never runs.
  std::promise<void> ran;
  pool.post([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(10s), std::future_status::ready);
  pool.stop();
  EXPECT_FALSE(refused_ran);
}

}  // namespace
}  // namespace kestrune::api
