// The owned threads of detached background work (a sync, a PageSpeed run, ...). Every task starts
// at once on a thread of its own, so a run that waits on an outside server never holds up another;
// a cap on the threads alive at once bounds what a flood of starts can take.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrune::core {

// What submit throws when it starts nothing: the pool is stopped, or `max_threads` tasks run.
class TaskRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TaskPool {
 public:
  // At most `max_threads` (at least one) tasks run at once.
  explicit TaskPool(std::size_t max_threads);
  ~TaskPool();  // stop(); on one of the pool's own threads, that thread is left to end alone
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts `task` on a new thread and returns at once. `name` labels the warning logged when the
  // task throws ("background task failed" with `task` and `error`); no exception leaves the
  // thread. Throws TaskRefused, starting nothing, once the pool is stopped ("the task pool is
  // stopped"), while `max_threads` tasks are running ("too many background tasks running (N)"),
  // or when the system refuses a new thread.
  void submit(std::function<void()> task, std::string name = "task");
  // Waits until every task submitted so far (and any task those submit) has finished.
  void drain();
  // Refuses new tasks, lets the running ones finish, and joins their threads. Idempotent.
  void stop();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared, std::list<std::thread>::iterator self,
                  std::function<void()> task, const std::string& name);

  // Each thread holds the shared part too, so a pool destroyed on one of its own threads (the last
  // copy of a state going with a finished task) leaves that thread safe to return.
  std::shared_ptr<Shared> m_shared;
};

}  // namespace kestrune::core
