// The periodic jobs as a table: each row names its stamp key and interval, its preconditions, its
// work (per site or once per pass) and its stamping rule. The composition root (app/) builds the
// table from the features that exist and hands it to the job loop; a job not in the table never
// runs and stays unstamped.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::jobs {

// When a job's stamp is written once its work has run.
enum class StampRule {
  NoFailure,                // no site was skipped and nothing failed
  SomeSucceededNoneFailed,  // at least one site's work succeeded and none failed
  Always,                   // whatever failed (the work logs its own failures)
};

// What a per-site job does with one site.
struct SitePlan {
  enum class Kind { Run, Skip, Ignore };
  Kind kind = Kind::Ignore;    // Skip withholds the stamp without a log line; Ignore does not
  std::function<void()> work;  // Run only; a failure is logged and withholds the stamp

  static SitePlan run(std::function<void()> work) { return {Kind::Run, std::move(work)}; }
  static SitePlan skip() { return {Kind::Skip, {}}; }
  static SitePlan ignore() { return {}; }
};

struct Job {
  std::string key;            // the stamp's key in the key/value store ("job:gsc", ...)
  std::int64_t interval = 0;  // seconds between completions
  // Judged before the due check, on the settings alone; empty: always.
  std::function<bool(const core::Settings&)> configured;
  // Judged after the due check; a failure of its reads ends the pass. Empty: always.
  std::function<bool(const core::AppState&)> ready;
  // Exactly one of these two: the plan for each site (its reads' failure ends the pass), or the
  // work of the whole pass (a failure is logged and withholds the stamp).
  std::function<SitePlan(const core::AppState&, const db::Site&)> per_site;
  std::function<void(const core::AppState&)> per_pass;
  StampRule stamp = StampRule::NoFailure;
  std::string warning;  // logged per failure, with `site` (per site) and `error`
};

using JobTable = std::vector<Job>;

// The rows of the seven periodic jobs, in the order they run within a pass, over the work given.
// Each work function throws core::AppError (or core::DbError) on failure.

// "job:gsc", daily, once Google is configured and connected: each site with a property is synced
// over gsc_days_to_fetch days.
Job gsc_job(std::function<void(const core::AppState&, const db::Site&, int days)> sync_site);
// "job:sitemap", daily: `claim_check` claims a run of the site (a failure ends the pass) and gives
// its work, or nothing when a run is in progress: that site is skipped (withholding the stamp).
Job sitemap_job(
    std::function<std::function<void()>(const core::AppState&, const db::Site&)> claim_check);
// "job:mentions", weekly with an AI engine: a run for each site with an active prompt; stamped
// only when one succeeded and none failed.
Job mentions_job(std::function<bool(const core::AppState&, const db::Site&)> has_active_prompt,
                 std::function<void(const core::AppState&, const db::Site&)> run_mentions);
// "job:authority", every 30 days with an Open PageRank key.
Job authority_job(std::function<void(const core::AppState&)> refresh_directory_authority);
// "job:authority_history", weekly.
Job authority_history_job(std::function<void(const core::AppState&)> snapshot_authority);
// "job:backlinks", weekly: the listing checks of each site.
Job backlinks_job(std::function<void(const core::AppState&, const db::Site&)> check_site_listings);
// "job:pagespeed", weekly, stamped whatever failed: each site's home page and top five pages
// (top_pages with limit 5 over 28 days; its failure ends the pass), measured on mobile one after
// another; a failing page is logged as "pagespeed failed" with `url` and `error`.
Job pagespeed_job(std::function<std::vector<std::string>(const core::AppState&, const db::Site&,
                                                         int limit, int days)>
                      top_pages,
                  std::function<void(const core::AppState&, const db::Site&, const std::string& url,
                                     std::string_view strategy)>
                      run_pagespeed);

// Days of Search Console data to fetch for a site whose newest stored day is `newest_day`
// ("%Y-%m-%d") on the UTC date of `now`: 480 without a readable day, otherwise
// min(max(age in days, 3), 478) + 2.
int gsc_days_to_fetch(const std::optional<std::string>& newest_day, std::int64_t now);

}  // namespace kestrune::jobs
