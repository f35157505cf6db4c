// The owned pool of threads that runs detached background work (a sync, a PageSpeed run, ...).
// Thread count is fixed at construction; tasks queue in submission order.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::core {

class TaskPool {
 public:
  // Starts `threads` workers (at least one).
  explicit TaskPool(std::size_t threads);
  ~TaskPool();  // stop(); on one of the pool's own workers, that worker is left to end alone
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues `task` and returns at once. `name` labels the warning logged when the task throws
  // ("background task failed" with `task` and `error`); no exception leaves a worker. Throws
  // std::logic_error once the pool is stopped.
  void submit(std::function<void()> task, std::string name = "task");
  // Waits until every task submitted so far (and any task those submit) has finished.
  void drain();
  // Refuses new tasks, lets the queued and running ones finish, and joins the workers. Idempotent.
  void stop();

 private:
  struct Shared;
  static void work(const std::shared_ptr<Shared>& shared);

  // Each worker holds the shared part too, so a pool destroyed on one of its own workers (the last
  // copy of a state going with a finished task) leaves that worker safe to return.
  std::shared_ptr<Shared> m_shared;
  std::vector<std::thread> m_threads;
};

}  // namespace kestrune::core
