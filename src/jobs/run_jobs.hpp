// One tick of the hourly job loop: the OAuth-state clean-up and, when scheduling is on, one pass
// over the job table in order, each job stamped as its rule says.
#pragma once

#include <cstdint>

#include "core/app_state.hpp"
#include "jobs/job_rules.hpp"

namespace kestrune::jobs {

// One pass over `table` in order. Each job is judged due at the current time (core::now_unix())
// when its turn comes, and stamped with the current time when its work has completed, so a long
// job neither delays nor backdates the next. A failure of one site's work (or of a per-pass job's
// work) is logged with the job's warning and withholds the stamp as the job's rule says; a failure
// of the pass's own reads (site list, stamps, preconditions, site plans) ends the pass and is
// thrown (AppError or DbError).
void run_jobs(const core::AppState& state, const JobTable& table);

// One tick: the clean-up, then run_jobs when the settings' schedule flag is on; a failed pass is
// logged as "seo jobs failed". Never throws.
void run_tick(const core::AppState& state, const JobTable& table);

}  // namespace kestrune::jobs
