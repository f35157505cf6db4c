// Starting a run of background work (a sync, a sitemap check, a mention run, PageSpeed,
// suggestions) once its feature has claimed the run's guard. The skeleton every kind shares: run
// in the calling thread, or hand the run to a thread of its own; a run that never starts gives its
// claim back, and a background run's failure is logged (the run stores it where it keeps a record).
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kestrune::core {

class TaskPool;

// What a start gives: the run started (or, in the calling thread, ran), or a run of the same
// guard was already running and nothing changed.
enum class StartOutcome { started, already_running };

// A run whose guard is claimed. Use it once: run_here() or start(); an object dropped unused
// releases the claim.
class ClaimedRun {
 public:
  struct Steps {
    std::string name;  // labels the task ("sitemap check")
    // The run itself: stores its outcome and finishes its guard; throws its failure.
    std::function<void()> run;
    // Logs the failure of a run in the background (the run has stored it already). Optional.
    std::function<void(const std::string& error)> log_failure;
    // Gives the claim back when the run never starts, with the reason. Optional.
    std::function<void(const std::string& reason)> release;
  };

  explicit ClaimedRun(Steps steps) : m_steps(std::move(steps)) {}
  ClaimedRun(ClaimedRun&& other) noexcept;
  ClaimedRun& operator=(ClaimedRun&&) = delete;
  ClaimedRun(const ClaimedRun&) = delete;
  ~ClaimedRun();

  // Runs in the calling thread; the run's failure is thrown to the caller.
  void run_here();
  // Starts the run on a thread of the pool (or queues it there: TaskPool::submit) and returns at
  // once. When the pool refuses (core::TaskRefused), the claim is released with the refusal's text
  // as the reason and the refusal is thrown; a queued run the pool drops gives its claim back.
  void start(TaskPool& tasks);

 private:
  // Runs the steps on a thread of the pool: the run's failure goes to log_failure.
  void run_in_task();
  // Gives the claim back, when not used yet.
  void release(const std::string& reason);

  std::optional<Steps> m_steps;  // empty once used
};

// Starts `run` on the pool when the start claimed its guard (see ClaimedRun::start); gives
// already_running, changing nothing, when it did not.
StartOutcome start_claimed(std::optional<ClaimedRun> run, TaskPool& tasks);

}  // namespace kestrune::core
