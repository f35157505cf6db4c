// The work the hourly jobs call into, one hook per feature function. A job whose hooks are not
// all set is skipped without a stamp, so it runs at the first tick after its feature is wired.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::jobs {

// Each hook throws core::AppError (or core::DbError) on failure. Hooks whose failure ends the
// whole pass are marked so; the others fail only their own site or job.
struct JobWork {
  // "job:gsc": one site's Search Console sync over the last `days` days.
  std::function<void(const core::AppState&, const db::Site&, int days)> sync_site;

  // "job:sitemap": whether a sitemap run of the site is in progress (a failure ends the pass),
  // the start of a new run giving its id (a failure ends the pass), and the check of that run.
  std::function<bool(const core::AppState&, const db::Site&)> sitemap_run_in_progress;
  std::function<std::int64_t(const core::AppState&, const db::Site&)> start_sitemap_run;
  std::function<void(const core::AppState&, const db::Site&, std::int64_t run_id)>
      finish_sitemap_run;

  // "job:mentions": whether the site has an active prompt (a failure ends the pass), and one
  // complete mention run of the site.
  std::function<bool(const core::AppState&, const db::Site&)> has_active_prompt;
  std::function<void(const core::AppState&, const db::Site&)> run_mentions;

  // "job:authority": the directory authority refresh.
  std::function<void(const core::AppState&)> refresh_directory_authority;
  // "job:authority_history": the authority snapshot of all sites and watched domains.
  std::function<void(const core::AppState&)> snapshot_authority;
  // "job:backlinks": the listing checks of one site.
  std::function<void(const core::AppState&, const db::Site&)> check_site_listings;

  // "job:pagespeed": the site's top pages by impressions (a failure ends the pass), and one
  // PageSpeed run of a page with a strategy ("mobile").
  std::function<std::vector<std::string>(const core::AppState&, const db::Site&, int limit,
                                         int days)>
      top_pages;
  std::function<void(const core::AppState&, const db::Site&, const std::string& url,
                     std::string_view strategy)>
      run_pagespeed;
};

// The hooks of the features built so far. Search Console sync, sitemap checks, mention runs,
// authority refresh and snapshot, listing checks and PageSpeed runs are each wired here by the
// change that builds them; until then their jobs are skipped and stay unstamped.
JobWork default_job_work();

}  // namespace kestrune::jobs
