#include "core/task_pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/caught.hpp"
#include "core/log.hpp"
#include "core/threads.hpp"

namespace kestrune::core {

// One share and its use. Kinds live in a map (or as `others`) that is never changed after
// construction, so a thread keeps a pointer to its own.
struct TaskPool::Kind {
  // A task waiting for its turn, with the name it was submitted under.
  struct Queued {
    std::function<void()> task;
    std::string name;
  };

  TaskShare share;
  std::size_t running = 0;     // threads running a task of this kind
  std::deque<Queued> waiting;  // oldest first; not empty only while `running` is at the share

  std::string refusal() const {
    if (share.waiting == 0) {
      return "too many " + share.label + " running (" + std::to_string(share.running) +
             "); try again later";
    }
    return "too many " + share.label + " (" + std::to_string(share.running) + " running, " +
           std::to_string(share.waiting) + " waiting); try again later";
  }
};

struct TaskPool::Shared {
  std::mutex mutex;
  std::condition_variable idle;  // no task runs
  std::map<std::string, Kind, std::less<>> kinds;
  Kind others;
  std::list<std::thread> threads;                      // one per thread still to be joined
  std::vector<std::list<std::thread>::iterator> done;  // threads whose last task has ended
  std::size_t running = 0;                             // threads running tasks, of every kind
  bool stopping = false;

  Kind& kind_of(std::string_view name) {
    auto it = kinds.find(name);
    return it == kinds.end() ? others : it->second;
  }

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

namespace {

TaskShare at_least_one(TaskShare share) {
  if (share.running == 0) share.running = 1;
  return share;
}

}  // namespace

TaskPool::TaskPool(std::size_t max_threads)
    : TaskPool({}, TaskShare{"background tasks", max_threads, 0}) {}

TaskPool::TaskPool(std::map<std::string, TaskShare, std::less<>> shares, TaskShare others)
    : m_shared(std::make_shared<Shared>()) {
  for (auto& [name, share] : shares) m_shared->kinds[name].share = at_least_one(std::move(share));
  m_shared->others.share = at_least_one(std::move(others));
}

TaskPool::~TaskPool() { stop(); }

void TaskPool::submit(std::function<void()> task, std::string name) {
  std::lock_guard lock(m_shared->mutex);
  if (m_shared->stopping) throw TaskRefused("the task pool is stopped");
  m_shared->reap();
  Kind& kind = m_shared->kind_of(name);
  if (kind.running >= kind.share.running) {
    if (kind.waiting.size() >= kind.share.waiting) throw TaskRefused(kind.refusal());
    kind.waiting.push_back({std::move(task), std::move(name)});
    return;
  }
  // The thread's place exists before the thread: a task that ends at once still finds it.
  auto self = m_shared->threads.emplace(m_shared->threads.end());
  try {
    *self = make_thread([shared = m_shared, self, kind = &kind, task = std::move(task),
                         name = std::move(name)]() mutable {
      run(shared, self, kind, std::move(task), std::move(name));
    });
  } catch (...) {
    m_shared->threads.erase(self);
    throw;
  }
  ++kind.running;
  ++m_shared->running;
}

void TaskPool::drain() {
  std::unique_lock lock(m_shared->mutex);
  // A queued task always has a thread of its kind that takes it on, counted in `running`.
  m_shared->idle.wait(lock, [&] { return m_shared->running == 0; });
}

void TaskPool::stop() {
  // The pool may go while this runs (a dropped task held its last owner): only `shared` is used.
  const std::shared_ptr<Shared> shared = m_shared;
  std::list<std::thread> threads;
  std::vector<Kind::Queued> dropped;
  {
    std::unique_lock lock(shared->mutex);
    shared->stopping = true;
    auto take = [&](Kind& kind) {
      for (auto& queued : kind.waiting) dropped.push_back(std::move(queued));
      kind.waiting.clear();
    };
    for (auto& [name, kind] : shared->kinds) take(kind);
    take(shared->others);
    // Once stopping, no thread is added; those still listed are joined here, outside the lock.
    shared->done.clear();
    threads.swap(shared->threads);
  }
  for (auto& queued : dropped) {
    log::warn("kestrune", "background task dropped",
              {{"task", queued.name}, {"reason", "the task pool is stopped"}});
    try {
      queued.task = nullptr;
    } catch (...) {
      // A capture's destructor that throws has nowhere to go; the others are dropped still.
    }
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
                   Kind* kind, std::function<void()> task, std::string name) {
  while (true) {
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
    // The next task of this kind that waits takes this thread; stop() has emptied the queues.
    if (!kind->waiting.empty()) {
      task = std::move(kind->waiting.front().task);
      name = std::move(kind->waiting.front().name);
      kind->waiting.pop_front();
      continue;
    }
    --kind->running;
    // After stop() the list was taken over by stop(), which joins this thread itself.
    if (!shared->stopping) shared->done.push_back(self);
    if (--shared->running == 0) shared->idle.notify_all();
    return;
  }
}

}  // namespace kestrune::core
