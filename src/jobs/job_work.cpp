#include "jobs/job_work.hpp"

#include "google/pagespeed.hpp"
#include "google/sync.hpp"
#include "sitemap/run.hpp"
#include "sitemap/store.hpp"
#include "wins/top_pages.hpp"
#include "core/text.hpp"

namespace kestrune::jobs {

JobWork default_job_work() {
  JobWork work;
  work.sync_site = [](const core::AppState& state, const db::Site& site, int days) {
    google::sync_site(state, site, static_cast<std::uint32_t>(days));
  };
  work.sitemap_run_in_progress = [](const core::AppState& state, const db::Site& site) {
    return sitemap::sitemap_run_in_progress(*state.db, site.id, core::now_unix());
  };
  work.start_sitemap_run = [](const core::AppState& state, const db::Site& site) {
    return sitemap::start_sitemap_run(*state.db, site.id);
  };
  work.finish_sitemap_run = [](const core::AppState& state, const db::Site& site,
                               std::int64_t run_id) {
    sitemap::finish_sitemap_run(state, site, run_id);
  };
  // Not built yet, so left empty (the job is skipped, unstamped):
  //   work.has_active_prompt,
  //   work.run_mentions                   AI mentions
  //   work.refresh_directory_authority,
  //   work.snapshot_authority,
  //   work.check_site_listings            backlinks and authority
  work.top_pages = [](const core::AppState& state, const db::Site& site, int limit, int days) {
    return wins::top_pages(*state.db, site.id, limit, static_cast<std::uint32_t>(days));
  };
  work.run_pagespeed = [](const core::AppState& state, const db::Site& site, const std::string& url,
                          std::string_view strategy) {
    google::run_pagespeed(state, site, url, strategy);
  };
  return work;
}

}  // namespace kestrune::jobs
