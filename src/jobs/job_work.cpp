/*
 * Fills a JobWork with the hooks of the available features. Each hook is a thin lambda that adapts
 * the job's signature to the feature function: int counts become uint32_t, and the database pool
 * is taken from the state. The sitemap, authority and listing hooks stay empty.
 */
#include "jobs/job_work.hpp"

#include "google/pagespeed.hpp"
#include "google/sync.hpp"
#include "mentions/prompts.hpp"
#include "mentions/runs.hpp"
#include "wins/top_pages.hpp"

namespace kestrune::jobs {

JobWork default_job_work() {
  JobWork work;
  work.sync_site = [](const core::AppState& state, const db::Site& site, int days) {
    // In gsc_job, days comes from gsc_days_to_fetch, which gives 5 to 480, so the cast does not
    // wrap there.
    google::sync_site(state, site, static_cast<std::uint32_t>(days));
  };
  // Not built yet, so left empty (the job is skipped, unstamped):
  //   work.sitemap_run_in_progress,
  //   work.start_sitemap_run,
  //   work.finish_sitemap_run             sitemap health
  //   work.refresh_directory_authority,
  //   work.snapshot_authority,
  //   work.check_site_listings            backlinks and authority
  work.has_active_prompt = [](const core::AppState& state, const db::Site& site) {
    return mentions::has_active_prompt(*state.db, site.id);
  };
  work.run_mentions = [](const core::AppState& state, const db::Site& site) {
    mentions::run_mentions(state, site);
  };
  work.top_pages = [](const core::AppState& state, const db::Site& site, int limit, int days) {
    // The limit stays an int here; only days is converted.
    return wins::top_pages(*state.db, site.id, limit, static_cast<std::uint32_t>(days));
  };
  work.run_pagespeed = [](const core::AppState& state, const db::Site& site, const std::string& url,
                          std::string_view strategy) {
    google::run_pagespeed(state, site, url, strategy);
  };
  return work;
}

}  // namespace kestrune::jobs
