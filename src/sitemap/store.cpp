/*
 * Keeps a site's sitemap-check state in the database: its sitemap URL as a key/value entry, one
 * sitemap_runs row per check and the checked pages in sitemap_pages. A run row is opened by
 * claim_sitemap_run or start_sitemap_run, then finished by store_run_results or
 * record_run_failure, or removed by delete_unstarted_run. Each of those three later writes holds
 * an immediate transaction and writes nothing when db::site_unchanged fails. Readers pick the
 * newest finished run by descending id.
 */
#include "sitemap/store.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "sitemap/page_check.hpp"

namespace kestrune::sitemap {

namespace {

// Only unfinished runs started within this many seconds count as in progress, so a run left
// unfinished stops blocking claims after an hour.
constexpr std::int64_t k_run_fresh_seconds = 3600;

}  // namespace

// For example, site 42 gives "sitemap:42"; delete_site in sites.cpp builds the same text by hand,
// so the two must change together.
std::string sitemap_key(std::int64_t site_id) { return "sitemap:" + std::to_string(site_id); }

std::optional<std::string> stored_sitemap_url(db::Pool& pool, std::int64_t site_id) {
  auto value = db::kv_get(pool, sitemap_key(site_id));
  // An entry holding the empty text reads the same as a missing entry.
  if (!value || value->empty()) return std::nullopt;
  return value;
}

void store_sitemap_url(db::Pool& pool, std::int64_t site_id,
                       const std::optional<std::string>& url) {
  // A present url is written even when empty, and stored_sitemap_url later reads an empty one as
  // none.
  if (url) return db::kv_set(pool, sitemap_key(site_id), *url);
  auto conn = pool.acquire();
  conn->execute("DELETE FROM kv WHERE key = ?", sitemap_key(site_id));
}

std::vector<std::string> latest_good_run_sitemaps(db::Pool& pool, std::int64_t site_id) {
  std::optional<std::string> text;
  {
    // The scope hands the connection back before the JSON is parsed.
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT sitemaps FROM sitemap_runs WHERE site_id = ? AND finished_at IS NOT NULL AND "
        "error IS NULL ORDER BY id DESC LIMIT 1");
    st.bind_all(site_id);
    // A NULL sitemaps column leaves text unset, which gives an empty list.
    if (st.step()) text = st.get_opt_text(0);
  }
  std::vector<std::string> files;
  if (!text) return files;
  // With exceptions off, malformed JSON yields a discarded value, which is not an array, so the
  // result is empty instead of an exception.
  auto parsed = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_array()) return files;
  for (const auto& item : parsed) {
    // One non-text element discards the whole list: ["a.xml", 3] gives an empty result, not
    // ["a.xml"].
    if (!item.is_string()) return {};
    files.push_back(item.get<std::string>());
  }
  return files;
}

namespace {

// The cutoff is strict: with now 10000, runs started after 6400 count and one started at exactly
// 6400 does not.
bool run_in_progress(db::Connection& conn, std::int64_t site_id, std::int64_t now) {
  auto st = conn.prepare(
      "SELECT COUNT(*) FROM sitemap_runs WHERE site_id = ? AND finished_at IS NULL AND "
      "started_at > ?");
  st.bind_all(site_id, now - k_run_fresh_seconds);
  // A statement that yields no row counts as no run in progress.
  return st.step() && st.get_int64(0) > 0;
}

std::int64_t insert_run(db::Connection& conn, std::int64_t site_id) {
  auto st =
      conn.prepare("INSERT INTO sitemap_runs (site_id, started_at) VALUES (?, ?) RETURNING id");
  st.bind_all(site_id, core::now_unix());
  st.step();
  const std::int64_t id = st.get_int64(0);
  // Steps the statement to its end after the id is read, so no result row is left pending.
  while (st.step()) {
  }
  return id;
}

}  // namespace

// Takes `now` from the caller, whereas claim_sitemap_run reads the clock itself.
bool sitemap_run_in_progress(db::Pool& pool, std::int64_t site_id, std::int64_t now) {
  auto conn = pool.acquire();
  return run_in_progress(*conn, site_id, now);
}

std::optional<std::int64_t> claim_sitemap_run(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  // Immediate mode takes the write lock before the check, so two claims cannot both see no run in
  // progress and both insert.
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  if (run_in_progress(*conn, site_id, core::now_unix())) return std::nullopt;
  const std::int64_t id = insert_run(*conn, site_id);
  tx.commit();
  return id;
}

// Skips the in-progress check and the transaction, so it can open a run beside an unfinished one.
std::int64_t start_sitemap_run(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  return insert_run(*conn, site_id);
}

void delete_unstarted_run(db::Pool& pool, const db::Site& site, std::int64_t run_id) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  // Returning before commit leaves the delete unwritten.
  if (!db::site_unchanged(*conn, site)) return;
  // Matching site_id as well keeps a run id of another site from being deleted.
  conn->execute("DELETE FROM sitemap_runs WHERE id = ? AND site_id = ?", run_id, site.id);
  tx.commit();
}

// The limit counts characters through core::char_count, not bytes: a 4,500-character text keeps
// 3,999 characters plus "…", exactly 4,000.
std::string bounded_run_error(std::string text) {
  if (core::char_count(text) <= k_run_error_chars) return text;
  std::string out(core::take_chars(text, k_run_error_chars - 1));
  return out + "\xE2\x80\xA6";
}

void record_run_failure(db::Pool& pool, const db::Site& site, std::int64_t run_id,
                        const std::string& error) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  if (!db::site_unchanged(*conn, site)) return;
  // Only finished_at and error are set; the counts and sitemaps keep whatever the row held.
  conn->execute("UPDATE sitemap_runs SET finished_at = ?, error = ? WHERE id = ? AND site_id = ?",
                core::now_unix(), bounded_run_error(error), run_id, site.id);
  tx.commit();
}

bool store_run_results(db::Pool& pool, const db::Site& site, std::int64_t run_id,
                       const std::vector<PageCheck>& pages, const RunOutcome& outcome) {
  const std::int64_t site_id = site.id;
  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  if (!db::site_unchanged(*conn, site)) return false;
  // Every page stored earlier for the site is dropped first, so pages absent from this check do
  // not linger.
  conn->execute("DELETE FROM sitemap_pages WHERE site_id = ?", site_id);
  auto insert = conn->prepare(
      "INSERT INTO sitemap_pages (site_id, url, lastmod, status, final_url, canonical, issues, "
      "checked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  for (const auto& page : pages) {
    std::optional<std::int64_t> status;
    // Copies the status, if any, into an optional int64 for binding; an absent status binds as
    // NULL.
    if (page.status) status = *page.status;
    // The one prepared insert is reset before each rebind so it can run once per page.
    insert.reset();
    insert.bind_all(site_id, page.url, page.lastmod, status, page.final_url, page.canonical,
                    fmt::format("{}", fmt::join(page.issues, ",")), core::now_unix());
    insert.run();
  }
  // The run row is finished in the same transaction, so pages and outcome commit together or not
  // at all.
  conn->execute(
      "UPDATE sitemap_runs SET finished_at = ?, sitemaps = ?, urls = ?, checked = ?, issues = ?, "
      "error = ? WHERE id = ? AND site_id = ?",
      core::now_unix(), core::string_list_to_json(outcome.sitemaps), outcome.urls, outcome.checked,
      outcome.issues, outcome.error, run_id, site_id);
  tx.commit();
  return true;
}

// Unlike latest_good_run_sitemaps, runs that ended with an error count here; unfinished ones do
// not.
std::optional<RunRow> latest_finished_run(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT started_at, finished_at, sitemaps, urls, checked, issues, error FROM sitemap_runs "
      "WHERE site_id = ? AND finished_at IS NOT NULL ORDER BY id DESC LIMIT 1");
  st.bind_all(site_id);
  if (!st.step()) return std::nullopt;
  return RunRow{st.get_int64(0), st.get_int64(1), st.get_text(2),    st.get_int64(3),
                st.get_int64(4), st.get_int64(5), st.get_opt_text(6)};
}

// Traced: "a,,b" gives "a", "", "b"; "a," gives "a", ""; "" gives one "".
std::vector<std::string> issue_codes(const std::string& issues) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = issues.find(',', start);
    // On the last piece comma is npos, which substr takes as "to the end".
    out.push_back(issues.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::vector<PageRow> stored_pages(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT url, lastmod, status, final_url, canonical, issues FROM sitemap_pages WHERE "
      "site_id = ? ORDER BY url");
  st.bind_all(site_id);
  std::vector<PageRow> rows;
  while (st.step()) {
    rows.push_back(PageRow{st.get_text(0), st.get_opt_text(1), st.get_opt_int64(2),
                           st.get_opt_text(3), st.get_opt_text(4), st.get_text(5)});
  }
  return rows;
}

}  // namespace kestrune::sitemap
