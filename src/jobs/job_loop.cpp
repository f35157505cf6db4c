/*
 * Runs job ticks on a background thread. It waits until each scheduled time or a stop request,
 * runs one tick, moves the schedule one period on and counts the tick under the mutex that ticks()
 * reads.
 */
#include "jobs/job_loop.hpp"

#include "core/text.hpp"
#include "jobs/run_jobs.hpp"

namespace kestrune::jobs {

JobLoop::JobLoop(core::AppState state, JobTable table, std::chrono::steady_clock::duration period)
    : m_state(std::move(state)),
      m_table(std::move(table)),
      m_period(period),
      m_thread([this](std::stop_token stop) { run(stop); }) {}

JobLoop::~JobLoop() { stop(); }

void JobLoop::stop() {
  if (!m_thread.joinable()) return;
  m_thread.request_stop();
  m_thread.join();
}

std::size_t JobLoop::ticks() const {
  std::lock_guard lock(m_mutex);
  return m_ticks;
}

void JobLoop::run(std::stop_token stop) {
  auto next = std::chrono::steady_clock::now();
  while (true) {
    {
      std::unique_lock lock(m_mutex);
      // The predicate is always false, so only the deadline or a stop request ends the wait.
      m_wake.wait_until(lock, stop, next, [] { return false; });
      if (stop.stop_requested()) return;
    }
    run_tick(m_state, m_table);
    next += m_period;
    std::lock_guard lock(m_mutex);
    ++m_ticks;
  }
}

}  // namespace kestrune::jobs
