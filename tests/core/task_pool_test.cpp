// The owned task pool (detached runs) and the per-run bounded fan-out.
#include "core/task_pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/error.hpp"
#include "core/fan_out.hpp"
#include "core/threads.hpp"
#include "support/log_lines.hpp"
#include "support/refused_threads.hpp"

namespace kestrune::core {
namespace {

TEST(TaskPool, DrainWaitsForEveryTaskAndFailuresStayInTheWorker) {
  TaskPool pool(64);
  std::atomic<int> done{0};
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 50; ++i) {
    pool.submit(
        [&done, i] {
          if (i % 10 == 0) throw AppError::invalid("task " + std::to_string(i) + " broke");
          ++done;
        },
        "numbered");
  }
  pool.submit([] { throw 42; }, "odd");  // not even an exception type
  pool.drain();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(done, 45);
  EXPECT_NE(log.find("background task failed"), std::string::npos) << log;
  EXPECT_NE(log.find("task 30 broke"), std::string::npos) << log;
  EXPECT_NE(log.find("unknown failure"), std::string::npos) << log;
  // The workers survived: the pool still runs work.
  pool.submit([&done] { ++done; });
  pool.drain();
  EXPECT_EQ(done, 46);
}

// A gate the tasks of a test wait at until the test opens it (or a generous deadline passes).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  bool wait() {
    std::unique_lock lock(m);
    ++waiting;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  }
  // Waits (with a deadline) until `n` tasks wait at the gate.
  bool reached(int n) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(m);
    open = true;
    cv.notify_all();
  }
};

TEST(TaskPool, EveryTaskStartsAtOnce) {
  // Twenty tasks that each wait until all twenty are in flight: a pool that queues tasks behind a
  // fixed number of threads would never get them all going.
  TaskPool pool(256);
  Gate gate;
  std::atomic<int> all_met{0};
  constexpr int k_tasks = 20;
  for (int i = 0; i < k_tasks; ++i) {
    pool.submit([&] {
      if (gate.wait()) ++all_met;
    });
  }
  EXPECT_TRUE(gate.reached(k_tasks));
  gate.release();
  pool.drain();
  EXPECT_EQ(all_met, k_tasks);
}

TEST(TaskPool, TheCapRefusesATaskBeyondItUntilOneEnds) {
  TaskPool pool(2);
  Gate gate;
  pool.submit([&] { gate.wait(); });
  pool.submit([&] { gate.wait(); });
  ASSERT_TRUE(gate.reached(2));
  bool ran = false;
  try {
    pool.submit([&] { ran = true; });
    ADD_FAILURE() << "a third task started";
  } catch (const TaskRefused& e) {
    EXPECT_STREQ(e.what(), "too many background tasks running (2); try again later");
  }
  gate.release();
  pool.drain();
  EXPECT_FALSE(ran);
  pool.submit([&] { ran = true; });  // ended tasks make room again
  pool.drain();
  EXPECT_TRUE(ran);
}

TEST(TaskPool, StopWaitsForRunningTasksThenRefusesNewWork) {
  std::atomic<int> done{0};
  auto pool = std::make_unique<TaskPool>(8);
  Gate gate;
  pool->submit([&] {
    gate.wait();
    ++done;
  });
  for (int i = 0; i < 5; ++i) pool->submit([&done] { ++done; });
  ASSERT_TRUE(gate.reached(1));
  std::thread opener([&] { gate.release(); });
  pool->stop();
  opener.join();
  EXPECT_EQ(done, 6);
  try {
    pool->submit([] {});
    ADD_FAILURE() << "a stopped pool took a task";
  } catch (const TaskRefused& e) {
    EXPECT_STREQ(e.what(), "the task pool is stopped");
  }
  pool->stop();  // idempotent
  pool.reset();
}

TEST(TaskPool, PoolReleasedByItsOwnLastTaskIsSafe) {
  // The last owner of the pool is a task's capture, as when the last copy of a state goes with a
  // finished task: the pool is destroyed on its own worker, which must then end on its own.
  struct Holder {
    std::shared_ptr<TaskPool> pool;
    std::shared_ptr<std::promise<void>> destroyed;
    ~Holder() {
      pool.reset();
      destroyed->set_value();
    }
  };
  auto destroyed = std::make_shared<std::promise<void>>();
  auto gone = destroyed->get_future();
  std::promise<void> go;
  auto pool = std::make_shared<TaskPool>(2);
  auto holder = std::make_shared<Holder>();
  holder->pool = pool;
  holder->destroyed = destroyed;
  pool->submit([holder, started = go.get_future().share()] { started.wait(); });
  holder.reset();
  pool.reset();  // the queued task now holds the only reference
  go.set_value();
  EXPECT_EQ(gone.wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

TEST(TaskPool, AFullShareRefusesItsKindOnlyAndNamesIt) {
  TaskPool pool(
      {{"sitemap check", {"sitemap checks", 2, 0}}, {"mention run", {"mention runs", 1, 0}}},
      TaskShare{"background tasks", 1, 0});
  Gate gate;
  for (int i = 0; i < 2; ++i) pool.submit([&] { gate.wait(); }, "sitemap check");
  pool.submit([&] { gate.wait(); }, "mention run");
  pool.submit([&] { gate.wait(); }, "anything else");
  ASSERT_TRUE(gate.reached(4));
  struct {
    const char* name;
    const char* refusal;
  } cases[] = {
      {"sitemap check", "too many sitemap checks running (2); try again later"},
      {"mention run", "too many mention runs running (1); try again later"},
      {"another kind", "too many background tasks running (1); try again later"},
  };
  for (const auto& c : cases) {
    try {
      pool.submit([] { ADD_FAILURE() << "a refused task ran"; }, c.name);
      ADD_FAILURE() << c.name << " started beyond its share";
    } catch (const TaskRefused& e) {
      EXPECT_STREQ(e.what(), c.refusal) << c.name;
    }
  }
  gate.release();
  pool.drain();
  // Ended tasks give their kind's room back.
  std::atomic<int> ran{0};
  for (int i = 0; i < 2; ++i) pool.submit([&] { ++ran; }, "sitemap check");
  pool.drain();
  EXPECT_EQ(ran, 2);
}

TEST(TaskPool, TasksBeyondTheShareWaitTheirTurnInOrder) {
  // One at a time, so the order they ran in is the order they were taken from the queue.
  TaskPool pool({{"pagespeed", {"PageSpeed runs", 1, 5}}}, TaskShare{"background tasks", 4, 0});
  Gate gate;
  std::mutex m;
  std::vector<int> order;
  pool.submit([&] { gate.wait(); }, "pagespeed");
  ASSERT_TRUE(gate.reached(1));
  for (int i = 0; i < 5; ++i) {
    pool.submit(
        [&, i] {
          std::lock_guard lock(m);
          order.push_back(i);
        },
        "pagespeed");
  }
  try {
    pool.submit([] {}, "pagespeed");
    ADD_FAILURE() << "a task was queued beyond the queue";
  } catch (const TaskRefused& e) {
    EXPECT_STREQ(e.what(), "too many PageSpeed runs (1 running, 5 waiting); try again later");
  }
  // Another kind is not held up by the queue.
  std::promise<void> other;
  pool.submit([&] { other.set_value(); }, "sitemap check");
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  {
    std::lock_guard lock(m);
    EXPECT_TRUE(order.empty()) << "a queued task ran before the running one ended";
  }
  std::thread opener([&] { gate.release(); });
  pool.drain();  // waits for the queued tasks too
  opener.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(TaskPool, StopDropsQueuedTasksUnrunAndLogsThem) {
  auto pool = std::make_unique<TaskPool>(
      std::map<std::string, TaskShare, std::less<>>{{"pagespeed", {"PageSpeed runs", 1, 3}}},
      TaskShare{"background tasks", 4, 0});
  Gate gate;
  std::atomic<int> ran{0};
  auto dropped = std::make_shared<int>(0);  // held by the queued tasks' captures
  pool->submit([&] { gate.wait(); }, "pagespeed");
  ASSERT_TRUE(gate.reached(1));
  for (int i = 0; i < 3; ++i) pool->submit([&ran, dropped] { ++ran; }, "pagespeed");
  EXPECT_EQ(dropped.use_count(), 4);
  ::testing::internal::CaptureStderr();
  // The running task ends only once stop() has begun: probes are refused as stopped from then on.
  std::thread opener([&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      try {
        pool->submit([] {}, "probe");
      } catch (const TaskRefused& e) {
        if (std::string(e.what()) == "the task pool is stopped") break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    gate.release();
  });
  pool->stop();
  opener.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(dropped.use_count(), 1) << "the dropped tasks were not destroyed";
  EXPECT_TRUE(
      testing::logged(log, "background task dropped", {"pagespeed", "the task pool is stopped"}))
      << log;
  pool.reset();
}

TEST(TaskPool, AThreadTheSystemRefusesIsARefusalThatTakesNoRoom) {
  TaskPool pool({{"sitemap check", {"sitemap checks", 1, 0}}}, TaskShare{"background tasks", 1, 0});
  {
    ScopedThreadMaker refusing(testing::refusing_after(0));
    for (const char* kind : {"sitemap check", "other"}) {
      try {
        pool.submit([] { ADD_FAILURE() << "a refused task ran"; }, kind);
        ADD_FAILURE() << kind << " started without a thread";
      } catch (const TaskRefused& e) {
        EXPECT_EQ(e.what(), testing::no_thread_refusal()) << kind;
      }
    }
    pool.drain();  // nothing counts as running
  }
  std::atomic<int> ran{0};
  pool.submit([&] { ++ran; }, "sitemap check");
  pool.submit([&] { ++ran; }, "other");
  pool.drain();
  EXPECT_EQ(ran, 2);
}

TEST(FanOut, ResultsInItemOrderWithFailuresCaught) {
  std::vector<int> items;
  for (int i = 0; i < 200; ++i) items.push_back(i);
  auto results = fan_out(items, 4, [](const int& i) {
    if (i % 7 == 3) throw AppError::invalid("item " + std::to_string(i));
    return i * 2;
  });
  ASSERT_EQ(results.size(), items.size());
  for (int i = 0; i < 200; ++i) {
    if (i % 7 == 3) {
      EXPECT_FALSE(results[i].ok()) << i;
      EXPECT_EQ(results[i].error, "item " + std::to_string(i));
      EXPECT_FALSE(results[i].value);
    } else {
      EXPECT_TRUE(results[i].ok()) << i;
      EXPECT_EQ(results[i].value, i * 2);
    }
  }
  EXPECT_TRUE(fan_out(std::vector<int>{}, 4, [](const int&) { return 1; }).empty());
}

TEST(FanOut, AtMostNItemsInFlightOnAtMostNThreads) {
  struct {
    std::size_t workers;
    std::size_t items;
  } cases[] = {{4, 5000}, {1, 50}, {8, 3}, {0, 10}};
  for (const auto& c : cases) {
    std::mutex m;
    std::size_t in_flight = 0, peak = 0;
    std::vector<std::thread::id> threads;
    std::vector<std::size_t> items(c.items);
    auto results = fan_out(items, c.workers, [&](const std::size_t&) {
      {
        std::lock_guard lock(m);
        peak = std::max(peak, ++in_flight);
        if (std::find(threads.begin(), threads.end(), std::this_thread::get_id()) == threads.end())
          threads.push_back(std::this_thread::get_id());
      }
      std::this_thread::yield();
      std::lock_guard lock(m);
      --in_flight;
    });
    const std::size_t bound = std::min(std::max<std::size_t>(c.workers, 1), c.items);
    EXPECT_EQ(results.size(), c.items);
    EXPECT_LE(peak, bound) << c.workers << " workers, " << c.items << " items";
    EXPECT_LE(threads.size(), bound) << c.workers << " workers, " << c.items << " items";
    EXPECT_TRUE(std::all_of(results.begin(), results.end(), [](const auto& r) { return r.ok(); }));
  }
}

TEST(FanOut, TheBoundIsReachedWhenItemsWait) {
  // Four items that each wait until four are in flight: only a fan-out that really runs four at a
  // time finishes; a queue of one would wait for ever, so a deadline guards the wait.
  std::mutex m;
  std::condition_variable cv;
  int in_flight = 0;
  auto results = fan_out(std::vector<int>{1, 2, 3, 4}, 4, [&](const int&) {
    std::unique_lock lock(m);
    ++in_flight;
    cv.notify_all();
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return in_flight == 4; });
  });
  for (const auto& r : results) EXPECT_EQ(r.value, true);
}

TEST(FanOut, WorkersTheSystemRefusesLoseNoItem) {
  // Every thread refused, or only the first made: the workers there are (the calling thread at
  // least) work through every item.
  for (int allowed : {0, 1}) {
    ScopedThreadMaker refusing(testing::refusing_after(allowed));
    std::vector<int> items(100);
    for (int i = 0; i < 100; ++i) items[i] = i;
    auto results = fan_out(items, 4, [](const int& i) { return i + 1; });
    ASSERT_EQ(results.size(), items.size()) << allowed;
    for (int i = 0; i < 100; ++i) EXPECT_EQ(results[i].value, i + 1) << allowed << " item " << i;
  }
}

}  // namespace
}  // namespace kestrune::core
