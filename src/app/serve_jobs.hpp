// The job table of `serve`: every periodic job, wired to the feature operation it runs.
#pragma once

#include "jobs/job_rules.hpp"

namespace kestrune::app {

// The Search Console sync, sitemap check, mention runs, directory authority refresh, authority
// snapshot, listing checks and PageSpeed runs, in that order.
jobs::JobTable serve_jobs();

}  // namespace kestrune::app
