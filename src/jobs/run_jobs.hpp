// One tick of the hourly job loop: the OAuth-state clean-up and, when scheduling is on, one pass
// over the periodic jobs in order, each stamped as its rule says.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "jobs/job_work.hpp"

namespace kestrune::jobs {

// Deletes the OAuth states created 600 seconds or more before `now`; errors are ignored.
void delete_expired_oauth_states(const core::AppState& state, std::int64_t now);

// One pass over the seven jobs at the time `now`: "job:gsc", "job:sitemap", "job:mentions",
// "job:authority", "job:authority_history", "job:backlinks", "job:pagespeed". A failure of one
// site's work is logged and withholds the stamp; a failure of the pass's own reads (site list,
// stamps, the listed hooks) ends the pass and is thrown (AppError or DbError).
void run_jobs(const core::AppState& state, const JobWork& work, std::int64_t now);

// One tick: the clean-up, then run_jobs when the settings' schedule flag is on; a failed pass is
// logged as "seo jobs failed". Never throws.
void run_tick(const core::AppState& state, const JobWork& work, std::int64_t now);

// Days of Search Console data to fetch for a site whose newest stored day is `newest_day`
// ("%Y-%m-%d") on the UTC date of `now`: 480 without a readable day, otherwise
// min(max(age in days, 3), 478) + 2.
int gsc_days_to_fetch(const std::optional<std::string>& newest_day, std::int64_t now);

}  // namespace kestrune::jobs
