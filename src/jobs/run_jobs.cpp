#include "jobs/run_jobs.hpp"

#include <algorithm>
#include <chrono>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/log.hpp"
#include "db/kv.hpp"
#include "db/pool.hpp"
#include "jobs/job_stamps.hpp"

namespace kestrune::jobs {

namespace {

constexpr std::string_view k_target = "kestrune::jobs";
constexpr std::int64_t k_day = 86'400;
constexpr std::int64_t k_week = 7 * k_day;

// The display text of whatever a hook threw.
std::string failure_text() { return core::caught_error().text(); }

std::optional<std::string> newest_gsc_day(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT MAX(date) FROM gsc_rows WHERE site_id = ?");
  st.bind_all(site_id);
  if (!st.step()) return std::nullopt;
  return st.get_opt_text(0);
}

std::optional<std::int64_t> parse_day(std::string_view text) {
  int parts[3] = {0, 0, 0};
  std::size_t widths[3] = {0, 0, 0};
  int part = 0;
  for (char c : text) {
    if (c == '-') {
      if (++part > 2) return std::nullopt;
    } else if (c >= '0' && c <= '9' && widths[part] < 9) {
      parts[part] = parts[part] * 10 + (c - '0');
      ++widths[part];
    } else {
      return std::nullopt;
    }
  }
  if (part != 2 || !widths[0] || !widths[1] || !widths[2] || widths[1] > 2 || widths[2] > 2)
    return std::nullopt;
  std::chrono::year_month_day ymd{std::chrono::year(parts[0]),
                                  std::chrono::month(static_cast<unsigned>(parts[1])),
                                  std::chrono::day(static_cast<unsigned>(parts[2]))};
  if (!ymd.ok()) return std::nullopt;
  return std::chrono::sys_days(ymd).time_since_epoch().count();
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

int gsc_days_to_fetch(const std::optional<std::string>& newest_day, std::int64_t now) {
  auto day = newest_day ? parse_day(*newest_day) : std::nullopt;
  if (!day) return 480;
  std::int64_t age = floor_div(now, k_day) - *day;
  return static_cast<int>(std::clamp<std::int64_t>(age, 3, 478) + 2);
}

void delete_expired_oauth_states(const core::AppState& state, std::int64_t now) {
  try {
    auto conn = state.db->acquire();
    conn->execute("DELETE FROM oauth_states WHERE created_at <= ?", now - 600);
  } catch (const std::exception&) {
    // The next tick tries again; expired states are refused by the callback anyway.
  }
}

void run_jobs(const core::AppState& state, const JobWork& work, std::int64_t now) {
  db::Pool& pool = *state.db;
  const core::Settings& settings = *state.settings;
  const auto sites = db::list_sites(pool);
  auto warn_site = [](std::string_view message, const db::Site& site) {
    core::log::warn(k_target, message, {{"site", site.domain}, {"error", failure_text()}});
  };
  auto warn = [](std::string_view message) {
    core::log::warn(k_target, message, {{"error", failure_text()}});
  };

  // 1. Search Console sync, daily, once Google is configured and connected.
  if (job_due(pool, "job:gsc", k_day, now) && settings.google_configured() &&
      db::kv_get(pool, "google:refresh_token") && work.sync_site) {
    bool failed = false;
    for (const auto& site : sites) {
      if (!site.gsc_property) continue;
      int days = gsc_days_to_fetch(newest_gsc_day(pool, site.id), now);
      try {
        work.sync_site(state, site, days);
      } catch (const std::exception&) {
        warn_site("search console sync failed", site);
        failed = true;
      }
    }
    if (!failed) mark_job_run(pool, "job:gsc", now);
  }

  // 2. Sitemap check, daily; a site whose run is still in progress withholds the stamp.
  if (job_due(pool, "job:sitemap", k_day, now) && work.sitemap_run_in_progress &&
      work.start_sitemap_run && work.finish_sitemap_run) {
    bool incomplete = false;
    for (const auto& site : sites) {
      if (work.sitemap_run_in_progress(state, site)) {
        incomplete = true;
        continue;
      }
      std::int64_t run_id = work.start_sitemap_run(state, site);
      try {
        work.finish_sitemap_run(state, site, run_id);
      } catch (const std::exception&) {
        warn_site("sitemap check failed", site);
        incomplete = true;
      }
    }
    if (!incomplete) mark_job_run(pool, "job:sitemap", now);
  }

  // 3. Mention runs, weekly, with an AI engine configured; stamped only when at least one run
  // succeeded and none failed.
  if (!settings.engines.empty() && job_due(pool, "job:mentions", k_week, now) &&
      work.has_active_prompt && work.run_mentions) {
    int succeeded = 0;
    bool failed = false;
    for (const auto& site : sites) {
      if (!work.has_active_prompt(state, site)) continue;
      try {
        work.run_mentions(state, site);
        ++succeeded;
      } catch (const std::exception&) {
        warn_site("mention run failed", site);
        failed = true;
      }
    }
    if (succeeded > 0 && !failed) mark_job_run(pool, "job:mentions", now);
  }

  // 4. Directory authority refresh, every 30 days, with an Open PageRank key.
  if (settings.openpagerank_key && job_due(pool, "job:authority", 30 * k_day, now) &&
      work.refresh_directory_authority) {
    bool ok = true;
    try {
      work.refresh_directory_authority(state);
    } catch (const std::exception&) {
      warn("authority refresh failed");
      ok = false;
    }
    if (ok) mark_job_run(pool, "job:authority", now);
  }

  // 5. Authority snapshot of all sites and watched domains, weekly.
  if (job_due(pool, "job:authority_history", k_week, now) && work.snapshot_authority) {
    bool ok = true;
    try {
      work.snapshot_authority(state);
    } catch (const std::exception&) {
      warn("authority snapshot failed");
      ok = false;
    }
    if (ok) mark_job_run(pool, "job:authority_history", now);
  }

  // 6. Listing checks, weekly.
  if (job_due(pool, "job:backlinks", k_week, now) && work.check_site_listings) {
    bool failed = false;
    for (const auto& site : sites) {
      try {
        work.check_site_listings(state, site);
      } catch (const std::exception&) {
        warn_site("backlink checks failed", site);
        failed = true;
      }
    }
    if (!failed) mark_job_run(pool, "job:backlinks", now);
  }

  // 7. PageSpeed runs of each site's home page and top pages, weekly; stamped whatever failed.
  if (job_due(pool, "job:pagespeed", k_week, now) && work.top_pages && work.run_pagespeed) {
    for (const auto& site : sites) {
      auto urls = work.top_pages(state, site, 5, 28);
      std::string home = "https://" + site.domain + "/";
      if (std::find(urls.begin(), urls.end(), home) == urls.end()) urls.insert(urls.begin(), home);
      for (const auto& url : urls) {
        try {
          work.run_pagespeed(state, site, url, "mobile");
        } catch (const std::exception&) {
          core::log::warn(k_target, "pagespeed failed", {{"url", url}, {"error", failure_text()}});
        }
      }
    }
    mark_job_run(pool, "job:pagespeed", now);
  }
}

void run_tick(const core::AppState& state, const JobWork& work, std::int64_t now) {
  delete_expired_oauth_states(state, now);
  if (!state.settings->schedule) return;
  try {
    run_jobs(state, work, now);
  } catch (const std::exception&) {
    core::log::warn(k_target, "seo jobs failed", {{"error", failure_text()}});
  }
}

}  // namespace kestrune::jobs
