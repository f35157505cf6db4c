#include "core/run_start.hpp"

#include "core/caught.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"

namespace kestrune::core {

namespace {

void release_claim(ClaimedRun::Steps& steps, const std::string& reason) {
  if (!steps.release) return;
  try {
    steps.release(reason);
  } catch (...) {
    // The guard stays claimed until it goes stale; say so rather than lose it.
    log::warn("kestrune", "releasing a run failed",
              {{"task", steps.name}, {"error", caught_error().text()}});
  }
}

}  // namespace

ClaimedRun::ClaimedRun(ClaimedRun&& other) noexcept : m_steps(std::move(other.m_steps)) {
  other.m_steps.reset();
}

ClaimedRun::~ClaimedRun() {
  if (m_steps) release_claim(*m_steps, "the run was not started");
}

void ClaimedRun::run_here() {
  Steps steps = std::move(*m_steps);
  m_steps.reset();
  steps.run();
}

void ClaimedRun::start(TaskPool& tasks) {
  Steps steps = std::move(*m_steps);
  m_steps.reset();
  auto run = std::move(steps.run);
  auto log_failure = std::move(steps.log_failure);
  try {
    tasks.submit(
        [run = std::move(run), log_failure = std::move(log_failure)] {
          try {
            run();
          } catch (...) {
            if (log_failure) log_failure(caught_error().text());
          }
        },
        steps.name);
  } catch (...) {
    release_claim(steps, caught_error().text());
    throw;
  }
}

StartOutcome start_claimed(std::optional<ClaimedRun> run, TaskPool& tasks) {
  if (!run) return StartOutcome::already_running;
  run->start(tasks);
  return StartOutcome::started;
}

}  // namespace kestrune::core
