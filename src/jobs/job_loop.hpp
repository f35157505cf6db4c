// The hourly job loop: one thread that ticks at once and then every period, waiting on a
// stoppable condition between ticks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "core/app_state.hpp"
#include "jobs/job_rules.hpp"

namespace kestrune::jobs {

class JobLoop {
 public:
  // Starts the thread. Ticks keep their phase: after a pass longer than the period, the missed
  // ticks follow at once, one per missed period.
  JobLoop(core::AppState state, JobTable table,
          std::chrono::steady_clock::duration period = std::chrono::hours(1));
  ~JobLoop();  // stop() and join
  JobLoop(const JobLoop&) = delete;
  JobLoop& operator=(const JobLoop&) = delete;

  // Asks the thread to end after the tick in progress, if any, and waits for it.
  void stop();
  // Number of ticks completed so far.
  std::size_t ticks() const;

 private:
  void run(std::stop_token stop);

  core::AppState m_state;
  JobTable m_table;
  std::chrono::steady_clock::duration m_period;
  mutable std::mutex m_mutex;
  std::condition_variable_any m_wake;
  std::size_t m_ticks = 0;
  std::jthread m_thread;  // last: started once everything above exists
};

}  // namespace kestrune::jobs
