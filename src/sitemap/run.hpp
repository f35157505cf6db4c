// The sitemap check run: find the site's sitemaps, follow indexes, collect the page URLs, check
// every page and replace the site's stored pages together with the run's row. Also the rule that
// sets the sitemap URL, shared by the admin API and the command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/run_start.hpp"
#include "db/sites.hpp"
#include "sitemap/page_check.hpp"

namespace kestrune::sitemap {

inline constexpr std::size_t k_max_sitemap_files = 50;
inline constexpr std::size_t k_max_page_urls = 5000;
inline constexpr std::size_t k_max_fetched_pages = 1000;
inline constexpr std::size_t k_page_checks_in_flight = 4;

// How a run paces its page checks; production uses the defaults, tests shorten the retry waits.
struct RunTuning {
  RetryDelays retry;
  std::size_t in_flight = k_page_checks_in_flight;
};

// One check of the site for the run row `run_id`: the stored sitemap URL, else the Sitemap lines
// of the site's robots.txt (read from the last), else /sitemap.xml on https; indexes followed
// depth first up to 50 files and 5,000 entries; entries deduplicated by normalize_page_url; the
// first 1,000 pages fetched, at most `in_flight` checks at once. On success stores the pages and
// finishes the run row; when the site is gone by then (db::site_unchanged), stores nothing and
// throws Invalid db::k_site_gone_message. Throws AppError without touching the run row: "invalid
// domain", "invalid sitemap URL", "the sitemap lists no URLs", the walk errors joined by "; ", or a
// database error.
void run_sitemap_check(const core::AppState& state, const db::Site& site, std::int64_t run_id,
                       const RunTuning& tuning = {});

// run_sitemap_check, and on its failure the run row finished with the error's text; rethrows the
// check's failure (or the failure of that update instead).
void finish_sitemap_run(const core::AppState& state, const db::Site& site, std::int64_t run_id,
                        const RunTuning& tuning = {});

inline constexpr const char* k_check_running_message = "a sitemap check is already running";
inline constexpr const char* k_invalid_sitemap_url_message = "invalid sitemap URL";

// Claims a check of the site (claim_sitemap_run): none when one is in progress. The run is
// finish_sitemap_run; in the background its failure is logged as the warning "sitemap check
// failed" with `site` and `error`; a run that never starts deletes its row.
std::optional<core::ClaimedRun> claim_sitemap_check(core::AppState state, db::Site site);

// Claims a check and starts it in the background; already_running changes nothing.
core::StartOutcome start_sitemap_check(const core::AppState& state, db::Site site);

// Inserts a run row (start_sitemap_run, without looking for a check in progress, so it may
// overlap one) and runs the check in the calling thread as finish_sitemap_run, throwing its
// failure.
void check_sitemap_now(const core::AppState& state, db::Site site);

// Sets the site's sitemap URL from `text`: blank removes it (none); otherwise the text must be an
// absolute http(s) URL whose host is the site's domain after normalize_domain. Gives the stored
// serialization. Throws AppError Invalid "invalid sitemap URL" or "the sitemap must be an
// http(s) URL on {domain}" without storing anything.
std::optional<std::string> set_sitemap_url(db::Pool& pool, const db::Site& site,
                                           std::string_view text);

}  // namespace kestrune::sitemap
