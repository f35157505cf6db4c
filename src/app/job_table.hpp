// The job table of `serve`: the periodic jobs of the features built so far, with their real work.
#pragma once

#include "jobs/job_table.hpp"

namespace kestrune::app {

// "job:gsc" (the Search Console sync) and "job:pagespeed" (the weekly PageSpeed runs). The
// sitemap, mention, authority and listing jobs join as their features are built; until then they
// are not in the table, so they never run and stay unstamped.
jobs::JobTable job_table();

}  // namespace kestrune::app
