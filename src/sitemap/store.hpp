// What the sitemap health module keeps for a site and others read: the sitemap URL set for the
// site, the run rows of its checks and the pages its latest successful check stored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::sitemap {

struct PageCheck;

// The key/value key of a site's sitemap URL: "sitemap:{site_id}".
std::string sitemap_key(std::int64_t site_id);

// The sitemap URL stored for the site, as stored (neither trimmed nor checked); none when the
// entry is missing or holds the empty text. Fails with AppError (Db).
std::optional<std::string> stored_sitemap_url(db::Pool& pool, std::int64_t site_id);

// Stores `url` as the site's sitemap URL, or removes the entry when `url` is none.
void store_sitemap_url(db::Pool& pool, std::int64_t site_id, const std::optional<std::string>& url);

// The sitemap files read by the site's newest finished run that ended without error, in the order
// read. Empty when there is no such run or its `sitemaps` text is not a JSON array of texts.
// Runs still going on and failed runs are passed over. Fails with DbError.
std::vector<std::string> latest_good_run_sitemaps(db::Pool& pool, std::int64_t site_id);

// True when the site has an unfinished run started less than 3,600 seconds before `now`.
bool sitemap_run_in_progress(db::Pool& pool, std::int64_t site_id, std::int64_t now);

// Inserts a run row started now and gives its id.
std::int64_t start_sitemap_run(db::Pool& pool, std::int64_t site_id);

// In one transaction: unless sitemap_run_in_progress holds for the site, inserts a run row started
// now and gives its id; otherwise writes nothing and gives none. Of any number of claims at once,
// in this process or another, one wins. Fails with DbError.
std::optional<std::int64_t> claim_sitemap_run(db::Pool& pool, std::int64_t site_id);

// Deletes the site's run row `run_id` of a check that never started; writes nothing when the site
// is gone (db::site_unchanged). Fails with DbError.
void delete_unstarted_run(db::Pool& pool, const db::Site& site, std::int64_t run_id);

// The most of a run's error text that is stored, in characters; a longer text is cut and ends
// with "…" (a walk error quotes URLs of any length).
inline constexpr std::size_t k_run_error_chars = 4000;
std::string bounded_run_error(std::string text);

// Finishes the site's run row now with `error` (bounded), leaving its counts and sitemaps as they
// are; writes nothing when the site is gone (db::site_unchanged).
void record_run_failure(db::Pool& pool, const db::Site& site, std::int64_t run_id,
                        const std::string& error);

// What a successful check stores beside its pages.
struct RunOutcome {
  std::vector<std::string> sitemaps;  // files taken for reading, in order
  std::int64_t urls = 0;
  std::int64_t checked = 0;
  std::int64_t issues = 0;
  std::optional<std::string> error;  // the walk errors joined by "; " (bounded), if any
};

// In one transaction: replaces the site's pages with `pages` (in order) and finishes the run row
// with `outcome`, and gives true; gives false, writing nothing, when the site is gone
// (db::site_unchanged). Rolls back and throws the database error on failure.
bool store_run_results(db::Pool& pool, const db::Site& site, std::int64_t run_id,
                       const std::vector<PageCheck>& pages, const RunOutcome& outcome);

// A finished run row as the report shows it.
struct RunRow {
  std::int64_t started_at = 0;
  std::int64_t finished_at = 0;
  std::string sitemaps;  // the stored JSON text
  std::int64_t urls = 0;
  std::int64_t checked = 0;
  std::int64_t issues = 0;
  std::optional<std::string> error;
};
// The site's newest finished run (failed ones included), or none.
std::optional<RunRow> latest_finished_run(db::Pool& pool, std::int64_t site_id);

// A stored page row.
struct PageRow {
  std::string url;
  std::optional<std::string> lastmod;
  std::optional<std::int64_t> status;
  std::optional<std::string> final_url;
  std::optional<std::string> canonical;
  std::string issues;  // comma-separated codes; empty for a healthy page
};
// The site's stored pages, by URL (byte order).
std::vector<PageRow> stored_pages(db::Pool& pool, std::int64_t site_id);

// The codes of a stored page's `issues` text, in order: the text cut at every comma (so the empty
// text gives one empty code).
std::vector<std::string> issue_codes(const std::string& issues);

}  // namespace kestrune::sitemap
