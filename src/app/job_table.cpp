/*
 * Builds a job table of two periodic jobs, the Search Console sync and the PageSpeed runs, each
 * given lambdas that do its real work on the state and a site.
 */
#include "app/job_table.hpp"

#include "db/pool.hpp"
#include "google/sync.hpp"
#include "pagespeed/pagespeed.hpp"
#include "wins/top_pages.hpp"

namespace kestrune::app {

jobs::JobTable job_table() {
  jobs::JobTable table;
  table.push_back(jobs::gsc_job([](const core::AppState& state, const db::Site& site, int days) {
    // days arrives as int and is cast to the unsigned count that sync_site takes.
    google::sync_site(state, site, static_cast<std::uint32_t>(days));
  }));
  table.push_back(jobs::pagespeed_job(
      [](const core::AppState& state, const db::Site& site, int limit, int days) {
        return wins::top_pages(*state.db, site.id, limit, static_cast<std::uint32_t>(days));
      },
      [](const core::AppState& state, const db::Site& site, const std::string& url,
         std::string_view strategy) { pagespeed::run_pagespeed(state, site, url, strategy); }));
  return table;
}

}  // namespace kestrune::app
