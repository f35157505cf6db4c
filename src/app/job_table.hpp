// The job table of `serve`: the periodic jobs of the features built so far, with their real work.
#pragma once

#include "jobs/job_table.hpp"

namespace kestrune::app {

// The Search Console sync, sitemap check, mention runs, directory authority refresh, authority
// snapshot and PageSpeed runs, in that order. The listing checks join when their feature is
// built; until then they are not in the table, so they never run and stay unstamped.
jobs::JobTable job_table();

}  // namespace kestrune::app
