#include "api/elastic_pool.hpp"

#include <algorithm>
#include <exception>
#include <utility>

#include "core/threads.hpp"

namespace kestrune::api {

ElasticPool::ElasticPool(std::size_t max_threads, std::chrono::milliseconds keep_idle)
    : m_max_threads(std::max<std::size_t>(1, max_threads)), m_keep_idle(keep_idle) {}

ElasticPool::~ElasticPool() { stop(); }

void ElasticPool::post(std::function<void()> task) {
  std::vector<std::thread> ended;
  std::exception_ptr refused;
  std::function<void()> unrun;  // the refused task, destroyed outside the lock
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    ended.swap(m_finished);
    m_queue.push_back(std::move(task));
    // Each idle thread takes one queued task; a task beyond them gets a thread of its own.
    if (m_queue.size() > m_idle && m_threads.size() < m_max_threads) {
      const std::size_t id = m_next_id++;
      try {
        m_threads.emplace(id, core::make_thread([this, id] { work(id); }));
      } catch (...) {
        // Every thread was busy, so the task asked for a new one; rather than wait in the queue
        // until some busy thread ends its task, it leaves the queue, and the caller answers.
        refused = std::current_exception();
        unrun = std::move(m_queue.back());
        m_queue.pop_back();
      }
    } else {
      m_wake.notify_one();
    }
  }
  for (auto& thread : ended) thread.join();  // they have left work() already
  if (refused) std::rethrow_exception(refused);
}

void ElasticPool::work(std::size_t id) {
  std::unique_lock lock(m_mutex);
  while (true) {
    if (!m_queue.empty()) {
      auto task = std::move(m_queue.front());
      m_queue.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // whatever the task holds goes before the lock is taken again
      lock.lock();
      continue;
    }
    if (m_stopping) break;
    ++m_idle;
    const bool woken =
        m_wake.wait_for(lock, m_keep_idle, [&] { return !m_queue.empty() || m_stopping; });
    --m_idle;
    if (!woken) break;  // idle too long: nothing is queued, so no task is left behind
  }
  auto self = m_threads.find(id);
  m_finished.push_back(std::move(self->second));
  m_threads.erase(self);
  m_ended.notify_all();
}

void ElasticPool::stop() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(m_mutex);
    m_stopping = true;
    dropped.swap(m_queue);
    m_wake.notify_all();
    m_ended.wait(lock, [&] { return m_threads.empty(); });
    ended.swap(m_finished);
  }
  for (auto& thread : ended) thread.join();
}

std::size_t ElasticPool::threads() const {
  std::lock_guard lock(m_mutex);
  return m_threads.size();
}

}  // namespace kestrune::api
