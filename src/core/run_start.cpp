#include "core/run_start.hpp"

#include <memory>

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

ClaimedRun::~ClaimedRun() { release("the run was not started"); }

void ClaimedRun::release(const std::string& reason) {
  if (!m_steps) return;
  Steps steps = std::move(*m_steps);
  m_steps.reset();
  release_claim(steps, reason);
}

void ClaimedRun::run_here() {
  Steps steps = std::move(*m_steps);
  m_steps.reset();
  steps.run();
}

void ClaimedRun::run_in_task() {
  Steps steps = std::move(*m_steps);
  m_steps.reset();
  try {
    steps.run();
  } catch (...) {
    if (steps.log_failure) steps.log_failure(caught_error().text());
  }
}

void ClaimedRun::start(TaskPool& tasks) {
  std::string name = m_steps->name;
  // The claim travels with the task: a task the pool drops unrun gives it back on destruction,
  // like an unused ClaimedRun. This copy gives it back with the reason when the pool refuses.
  auto claimed = std::make_shared<ClaimedRun>(std::move(*this));
  try {
    tasks.submit([claimed] { claimed->run_in_task(); }, std::move(name));
  } catch (...) {
    claimed->release(caught_error().text());
    throw;
  }
}

StartOutcome start_claimed(std::optional<ClaimedRun> run, TaskPool& tasks) {
  if (!run) return StartOutcome::already_running;
  run->start(tasks);
  return StartOutcome::started;
}

}  // namespace kestrune::core
