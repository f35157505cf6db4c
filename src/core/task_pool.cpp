#include "core/task_pool.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <vector>

#include "core/caught.hpp"
#include "core/log.hpp"

namespace kestrune::core {

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable idle;  // no task runs
  std::size_t max_threads = 1;
  std::list<std::thread> threads;                      // one per task still to be joined
  std::vector<std::list<std::thread>::iterator> done;  // threads whose task has ended
  std::size_t running = 0;
  bool stopping = false;

  // Joins the threads whose task has ended. Called with `mutex` held; they take no lock once
  // they have marked themselves done, so the joins end at once.
  void reap() {
    for (auto it : done) {
      if (it->joinable()) it->join();
      threads.erase(it);
    }
    done.clear();
  }
};

TaskPool::TaskPool(std::size_t max_threads) : m_shared(std::make_shared<Shared>()) {
  m_shared->max_threads = max_threads == 0 ? 1 : max_threads;
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::submit(std::function<void()> task, std::string name) {
  std::lock_guard lock(m_shared->mutex);
  if (m_shared->stopping) throw TaskRefused("the task pool is stopped");
  m_shared->reap();
  if (m_shared->running >= m_shared->max_threads) {
    throw TaskRefused("too many background tasks running (" +
                      std::to_string(m_shared->max_threads) + ")");
  }
  // The thread's place exists before the thread: a task that ends at once still finds it.
  auto self = m_shared->threads.emplace(m_shared->threads.end());
  try {
    *self = std::thread(&TaskPool::run, m_shared, self, std::move(task), std::move(name));
  } catch (const std::system_error& e) {
    m_shared->threads.erase(self);
    throw TaskRefused(std::string("cannot start a thread: ") + e.what());
  }
  ++m_shared->running;
}

void TaskPool::drain() {
  std::unique_lock lock(m_shared->mutex);
  m_shared->idle.wait(lock, [&] { return m_shared->running == 0; });
}

void TaskPool::stop() {
  std::list<std::thread> threads;
  {
    std::unique_lock lock(m_shared->mutex);
    m_shared->stopping = true;
    // Once stopping, no thread is added; those still listed are joined here, outside the lock.
    m_shared->done.clear();
    threads.swap(m_shared->threads);
  }
  for (auto& thread : threads) {
    if (!thread.joinable()) continue;
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // this thread returns on its own once its task is done
    } else {
      thread.join();
    }
  }
}

void TaskPool::run(const std::shared_ptr<Shared>& shared, std::list<std::thread>::iterator self,
                   std::function<void()> task, const std::string& name) {
  try {
    task();
  } catch (...) {
    log::warn("kestrune", "background task failed",
              {{"task", name}, {"error", caught_error().text()}});
  }
  try {
    task = nullptr;  // the task's captures go before the pool counts it finished
  } catch (...) {
    // A capture's destructor that throws has nowhere to go; the thread goes on.
  }
  std::lock_guard lock(shared->mutex);
  // After stop() the list was taken over by stop(), which joins this thread itself.
  if (!shared->stopping) shared->done.push_back(self);
  if (--shared->running == 0) shared->idle.notify_all();
}

}  // namespace kestrune::core
