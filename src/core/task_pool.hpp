// The owned threads of detached background work (a sync, a PageSpeed run, ...). A task starts at
// once on a thread of its own, so a run that waits on an outside server never holds up another.
// Each kind of task has its own bounded share of threads, so a flood of one kind never keeps
// another from starting; a kind may let a bounded queue of tasks wait their turn beyond its share.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "core/error.hpp"

namespace kestrune::core {

// A kind of task's share of the pool: at most `running` (at least one) of its tasks run at once;
// beyond them, up to `waiting` more wait their turn in the order submitted, each taking the thread
// of a task of its kind that ends. `label` names the kind in refusals ("sitemap checks").
struct TaskShare {
  std::string label;
  std::size_t running = 1;
  std::size_t waiting = 0;
};

class TaskPool {
 public:
  // One share for every task: at most `max_threads` (at least one) run at once, none waits;
  // labelled "background tasks".
  explicit TaskPool(std::size_t max_threads);
  // A task whose name is a key of `shares` counts against that share; any other task against
  // `others`, which they all share.
  TaskPool(std::map<std::string, TaskShare, std::less<>> shares, TaskShare others);
  ~TaskPool();  // stop(); on one of the pool's own threads, that thread is left to end alone
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Starts `task` on a new thread and returns at once; when its kind (`name`) has its share
  // running, queues it to start after the tasks of that kind queued before it. `name` also labels
  // the warning logged when the task throws ("background task failed" with `task` and `error`); no
  // exception leaves the thread. Throws TaskRefused, starting and keeping nothing, once the pool is
  // stopped ("the task pool is stopped"), when the share runs and its queue is full ("too many
  // {label} running (N); try again later", or "too many {label} (N running, M waiting); try again
  // later" when the kind queues), or when the system refuses a new thread ("cannot start a thread:
  // ...").
  void submit(std::function<void()> task, std::string name = "task");
  // Waits until every task submitted so far (those queued included, and any task those submit)
  // has finished.
  void drain();
  // Refuses new tasks, drops the queued ones without running them (each logged as the warning
  // "background task dropped"; dropping a task destroys it, so a claimed run gives its claim
  // back), lets the running ones finish, and joins their threads. Idempotent.
  void stop();

 private:
  struct Shared;
  struct Kind;
  static void run(const std::shared_ptr<Shared>& shared, std::list<std::thread>::iterator self,
                  Kind* kind, std::function<void()> task, std::string name);

  // Each thread holds the shared part too, so a pool destroyed on one of its own threads (the last
  // copy of a state going with a finished task) leaves that thread safe to return.
  std::shared_ptr<Shared> m_shared;
};

}  // namespace kestrune::core
