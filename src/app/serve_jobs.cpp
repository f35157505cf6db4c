/*
 * Builds serve's full job table of seven periodic jobs. Each job is made by a jobs:: rule given
 * lambdas that call one feature operation on the state and, for per-site jobs, on a site. The
 * lambdas keep no state of their own; everything they use arrives as arguments from the rule that
 * calls them.
 */
#include "app/serve_jobs.hpp"

#include "authority/refresh.hpp"
#include "authority/snapshot.hpp"
#include "backlinks/listing_check.hpp"
#include "core/run_start.hpp"
#include "db/pool.hpp"
#include "google/sync.hpp"
#include "mentions/prompts.hpp"
#include "mentions/runs.hpp"
#include "pagespeed/pagespeed.hpp"
#include "sitemap/run.hpp"
#include "wins/top_pages.hpp"

namespace kestrune::app {

jobs::JobTable serve_jobs() {
  jobs::JobTable table;
  table.push_back(jobs::gsc_job([](const core::AppState& state, const db::Site& site, int days) {
    google::sync_site(state, site, static_cast<std::uint32_t>(days));
  }));
  table.push_back(jobs::sitemap_job(
      [](const core::AppState& state, const db::Site& site) -> std::function<void()> {
        // The claim is made right away, on the calling thread. When no run can be claimed, the
        // empty function returned below tells the job there is nothing to run.
        auto run = sitemap::claim_sitemap_check(state, site);
        if (!run) return {};
        // The claimed run moves into a shared_ptr so the copyable std::function can hold it.
        // run_here then performs the run on whichever thread invokes the function.
        return [run = std::make_shared<core::ClaimedRun>(std::move(*run))] { run->run_here(); };
      }));
  table.push_back(jobs::mentions_job(
      [](const core::AppState& state, const db::Site& site) {
        // The first lambda tells the job whether the site has an active prompt; the second
        // performs the mention run.
        return mentions::has_active_prompt(*state.db, site.id);
      },
      [](const core::AppState& state, const db::Site& site) {
        mentions::run_mentions(state, site);
      }));
  table.push_back(jobs::authority_job(
      [](const core::AppState& state) { authority::refresh_directory_authority(state); }));
  table.push_back(jobs::authority_history_job(
      [](const core::AppState& state) { authority::snapshot_authority(state, std::nullopt); }));
  table.push_back(jobs::backlinks_job([](const core::AppState& state, const db::Site& site) {
    backlinks::check_site_listings(state, site);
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
