/*
 * Builds the rows of the job table. Each factory fixes the job's stamp key, its interval in
 * seconds, its preconditions and its stamping rule, and wraps the given feature work in a per-site
 * plan or a per-pass call. Per-site plans capture the state and the site by reference, so their
 * work must run while run_job still holds both. gsc_days_to_fetch sizes each Search Console sync
 * from the age of the newest stored day.
 */
#include "jobs/job_rules.hpp"

#include <algorithm>

#include "core/caught.hpp"
#include "core/day.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "google/token.hpp"
#include "gsc/stored_rows.hpp"

namespace kestrune::jobs {

namespace {

constexpr std::int64_t k_day = 86'400;
constexpr std::int64_t k_week = 7 * k_day;

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  // Rounds toward negative infinity, unlike plain division: floor_div(-1, 86400) is -1 where -1 /
  // 86400 is 0, so times before 1970 still land on the right day.
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

int gsc_days_to_fetch(const std::optional<std::string>& newest_day, std::int64_t now) {
  auto day = newest_day ? core::parse_day(*newest_day) : std::nullopt;
  if (!day) return 480;
  // The age in whole days from the newest stored day to the day number of now.
  std::int64_t age = floor_div(now, k_day) - *day;
  // The clamp keeps each refetch between 5 and 480 days. A newest day 10 days old gives 12, one
  // day old gives 5, a future day also gives 5, and 600 days old gives 480.
  return static_cast<int>(std::clamp<std::int64_t>(age, 3, 478) + 2);
}

Job gsc_job(std::function<void(const core::AppState&, const db::Site&, int days)> sync_site) {
  Job job;
  job.key = "job:gsc";
  job.interval = k_day;
  // This is read after the due check, so a job that is not due never queries the connection.
  job.ready = [](const core::AppState& state) { return google::google_connected(state); };
  job.per_site = [sync_site](const core::AppState& state, const db::Site& site) {
    // Ignored sites leave no trace, so a site without a property does not hold back the NoFailure
    // stamp.
    if (!site.gsc_property) return SitePlan::ignore();
    // This is read while planning, so a database failure here ends the whole pass rather than just
    // this site.
    const int days = gsc_days_to_fetch(gsc::latest_gsc_day(*state.db, site.id), core::now_unix());
    return SitePlan::run([sync_site, &state, &site, days] { sync_site(state, site, days); });
  };
  job.warning = "search console sync failed";
  return job;
}

Job sitemap_job(
    std::function<std::function<void()>(const core::AppState&, const db::Site&)> claim_check) {
  Job job;
  job.key = "job:sitemap";
  job.interval = k_day;
  // [=] copies claim_check into the plan function.
  job.per_site = [=](const core::AppState& state, const db::Site& site) {
    auto work = claim_check(state, site);
    // An empty function means a run is in progress. Skip then withholds the NoFailure stamp, so
    // the job stays due and is tried again next tick.
    if (!work) return SitePlan::skip();
    return SitePlan::run(std::move(work));
  };
  job.warning = "sitemap check failed";
  return job;
}

Job mentions_job(std::function<bool(const core::AppState&, const db::Site&)> has_active_prompt,
                 std::function<void(const core::AppState&, const db::Site&)> run_mentions) {
  Job job;
  job.key = "job:mentions";
  job.interval = k_week;
  // Without any AI engine, the job is passed over before its stamp is even read.
  job.configured = [](const core::Settings& settings) { return !settings.engines.empty(); };
  job.per_site = [=](const core::AppState& state, const db::Site& site) {
    if (!has_active_prompt(state, site)) return SitePlan::ignore();
    return SitePlan::run([run_mentions, &state, &site] { run_mentions(state, site); });
  };
  // If no site has an active prompt, nothing succeeds, so the job stays unstamped and is judged
  // again each tick.
  job.stamp = StampRule::SomeSucceededNoneFailed;
  job.warning = "mention run failed";
  return job;
}

Job authority_job(std::function<void(const core::AppState&)> refresh_directory_authority) {
  Job job;
  job.key = "job:authority";
  job.interval = 30 * k_day;
  job.configured = [](const core::Settings& settings) {
    return settings.openpagerank_key.has_value();
  };
  // As a per-pass job, run_job calls it once and does not consult the site list.
  job.per_pass = std::move(refresh_directory_authority);
  job.warning = "authority refresh failed";
  return job;
}

Job authority_history_job(std::function<void(const core::AppState&)> snapshot_authority) {
  Job job;
  job.key = "job:authority_history";
  job.interval = k_week;
  job.per_pass = std::move(snapshot_authority);
  job.warning = "authority snapshot failed";
  return job;
}

Job backlinks_job(std::function<void(const core::AppState&, const db::Site&)> check_site_listings) {
  Job job;
  job.key = "job:backlinks";
  job.interval = k_week;
  job.per_site = [check_site_listings](const core::AppState& state, const db::Site& site) {
    // Every site runs; none is ignored or skipped.
    return SitePlan::run(
        [check_site_listings, &state, &site] { check_site_listings(state, site); });
  };
  job.warning = "backlink checks failed";
  return job;
}

Job pagespeed_job(std::function<std::vector<std::string>(const core::AppState&, const db::Site&,
                                                         int limit, int days)>
                      top_pages,
                  std::function<void(const core::AppState&, const db::Site&, const std::string& url,
                                     std::string_view strategy)>
                      run_pagespeed) {
  Job job;
  job.key = "job:pagespeed";
  job.interval = k_week;
  job.per_site = [=](const core::AppState& state, const db::Site& site) {
    // A throw from top_pages happens while planning, so it ends the pass.
    auto urls = top_pages(state, site, 5, 28);
    std::string home = "https://" + site.domain + "/";
    if (std::find(urls.begin(), urls.end(), home) == urls.end()) urls.insert(urls.begin(), home);
    return SitePlan::run([run_pagespeed, &state, &site, urls = std::move(urls)] {
      for (const auto& url : urls) {
        // Each page catches its own failure, so the remaining pages are still measured and page
        // failures do not reach run_job.
        try {
          run_pagespeed(state, site, url, "mobile");
        } catch (...) {
          core::log::warn("kestrune::jobs", "pagespeed failed",
                          {{"url", url}, {"error", core::caught_error().text()}});
        }
      }
    });
  };
  // The work logs its own page failures, so the stamp follows every completed pass.
  job.stamp = StampRule::Always;
  job.warning = "pagespeed failed";
  return job;
}

}  // namespace kestrune::jobs
