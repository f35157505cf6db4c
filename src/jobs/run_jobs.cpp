/*
 * Drives one tick. run_tick clears expired OAuth states, then, when scheduling is on, run_jobs
 * reads the site list once and walks the table. Each job is filtered by configured, due and ready
 * before run_job runs its work and reports whether the stamp rule allows marking it.
 */
#include "jobs/run_jobs.hpp"

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "google/oauth.hpp"
#include "jobs/job_stamps.hpp"

namespace kestrune::jobs {

namespace {

constexpr std::string_view k_target = "kestrune::jobs";

// Runs one due job and gives whether its rule lets it be stamped.
bool run_job(const core::AppState& state, const Job& job, const std::vector<db::Site>& sites) {
  // A per-pass job ignores the site list, and its success always stamps; the rule matters only on
  // failure.
  if (job.per_pass) {
    try {
      job.per_pass(state);
      return true;
    } catch (...) {
      core::log::warn(k_target, job.warning, {{"error", core::caught_error().text()}});
      return job.stamp == StampRule::Always;
    }
  }
  int succeeded = 0;
  bool failed = false;
  bool skipped = false;
  for (const auto& site : sites) {
    const SitePlan plan = job.per_site(state, site);  // a failure here ends the pass
    // Skip is recorded before the Run filter, so it withholds a NoFailure stamp even though no
    // work runs, while Ignore leaves no trace.
    if (plan.kind == SitePlan::Kind::Skip) skipped = true;
    if (plan.kind != SitePlan::Kind::Run) continue;
    try {
      plan.work();
      ++succeeded;
    } catch (...) {
      core::log::warn(k_target, job.warning,
                      {{"site", site.domain}, {"error", core::caught_error().text()}});
      failed = true;
    }
  }
  switch (job.stamp) {
    case StampRule::NoFailure:
      return !failed && !skipped;
    case StampRule::SomeSucceededNoneFailed:
      return succeeded > 0 && !failed;
    case StampRule::Always:
      return true;
  }
  // Reached only for a value outside the three rules.
  return false;
}

}  // namespace

void run_jobs(const core::AppState& state, const JobTable& table) {
  db::Pool& pool = *state.db;
  // Read once per pass, so a site added mid-pass waits for the next tick.
  const auto sites = db::list_sites(pool);
  for (const auto& job : table) {
    if (job.configured && !job.configured(*state.settings)) continue;
    if (!job_due(pool, job.key, job.interval, core::now_unix())) continue;
    if (job.ready && !job.ready(state)) continue;
    if (run_job(state, job, sites)) mark_job_run(pool, job.key, core::now_unix());
  }
}

void run_tick(const core::AppState& state, const JobTable& table) {
  // Runs on every tick, even when scheduling is off.
  google::delete_expired_oauth_states(*state.db, core::now_unix());
  if (!state.settings->schedule) return;
  try {
    run_jobs(state, table);
  } catch (...) {
    core::log::warn(k_target, "seo jobs failed", {{"error", core::caught_error().text()}});
  }
}

}  // namespace kestrune::jobs
