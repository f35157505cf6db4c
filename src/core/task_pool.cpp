#include "core/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>

#include "core/caught.hpp"
#include "core/log.hpp"

namespace kestrune::core {

struct TaskPool::Shared {
  struct Item {
    std::function<void()> task;
    std::string name;
  };
  std::mutex mutex;
  std::condition_variable ready;  // a task is queued, or the pool stops
  std::condition_variable idle;   // the queue emptied and no task runs
  std::deque<Item> queue;
  std::size_t running = 0;
  bool stopping = false;
};

TaskPool::TaskPool(std::size_t threads) : m_shared(std::make_shared<Shared>()) {
  if (threads == 0) threads = 1;
  m_threads.reserve(threads);
  for (std::size_t i = 0; i < threads; ++i)
    m_threads.emplace_back([shared = m_shared] { work(shared); });
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::submit(std::function<void()> task, std::string name) {
  {
    std::lock_guard lock(m_shared->mutex);
    if (m_shared->stopping) throw std::logic_error("the task pool is stopped");
    m_shared->queue.push_back({std::move(task), std::move(name)});
  }
  m_shared->ready.notify_one();
}

void TaskPool::drain() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->idle.wait(lock, [&] { return m_shared->queue.empty() && m_shared->running == 0; });
}

void TaskPool::stop() {
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->stopping = true;
  }
  m_shared->ready.notify_all();
  for (auto& thread : m_threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // this worker returns on its own once its task is done
    } else {
      thread.join();
    }
  }
  m_threads.clear();
}

void TaskPool::work(const std::shared_ptr<Shared>& shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    shared->ready.wait(lock, [&] { return shared->stopping || !shared->queue.empty(); });
    if (shared->queue.empty()) return;  // stopping, and nothing left to run
    Shared::Item item = std::move(shared->queue.front());
    shared->queue.pop_front();
    ++shared->running;
    lock.unlock();
    try {
      item.task();
    } catch (...) {
      log::warn("kestrune", "background task failed",
                {{"task", item.name}, {"error", caught_error().text()}});
    }
    try {
      item.task = nullptr;  // the task's captures go before the pool counts it finished
    } catch (...) {
      // A capture's destructor that throws has nowhere to go; the worker goes on.
    }
    lock.lock();
    --shared->running;
    if (shared->queue.empty() && shared->running == 0) shared->idle.notify_all();
  }
}

}  // namespace kestrune::core
