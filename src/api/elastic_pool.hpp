// Threads for handlers that wait on outside servers: made when work arrives and none is free, up
// to a generous cap, and ended after they have idled a while, so hundreds of requests can wait at
// once without holding threads while nothing waits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::api {

class ElasticPool {
 public:
  // A pool of at most `max_threads` threads (at least one); a thread idle for `keep_idle` ends.
  ElasticPool(std::size_t max_threads, std::chrono::milliseconds keep_idle);
  ~ElasticPool();  // stop()
  ElasticPool(const ElasticPool&) = delete;
  ElasticPool& operator=(const ElasticPool&) = delete;

  // Runs `task` on a free thread, on a new one while under the cap, else after the tasks queued
  // before it. The task must not throw. Ignored once the pool is stopping. Throws
  // core::TaskRefused, keeping nothing of the task, when it needs a new thread and the system
  // refuses one.
  void post(std::function<void()> task);
  // Drops the tasks not yet begun, waits for the running ones and joins every thread. Idempotent.
  void stop();
  // Threads in existence now (running a task or idle).
  std::size_t threads() const;

 private:
  void work(std::size_t id);

  const std::size_t m_max_threads;
  const std::chrono::milliseconds m_keep_idle;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;   // a task was queued, or the pool is stopping
  std::condition_variable m_ended;  // a thread ended
  std::deque<std::function<void()>> m_queue;
  std::size_t m_idle = 0;  // threads waiting for a task
  std::size_t m_next_id = 0;
  bool m_stopping = false;
  std::map<std::size_t, std::thread> m_threads;  // by id, until a thread ends
  std::vector<std::thread> m_finished;           // ended threads not yet joined
};

}  // namespace kestrune::api
