#include "google/sync.hpp"

#include <fmt/format.h>

#include <exception>
#include <optional>
#include <string>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/run_registry.hpp"
#include "core/run_start.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/upstream.hpp"
#include "db/pool.hpp"
#include "google/token.hpp"
#include "gsc/last_sync.hpp"
#include "gsc/rows.hpp"
#include "gsc/staging.hpp"
#include "gsc/stored_rows.hpp"

namespace kestrune::google {

namespace {

constexpr const char* k_sync_running_message = "a sync is already running for this site";

std::string query_body(const gsc::SyncChunk& chunk, std::uint64_t start_row) {
  return fmt::format(
      R"({{"dataState":"all","dimensions":["date","query","page"],"endDate":"{}","rowLimit":{},)"
      R"("startDate":"{}","startRow":{},"type":"web"}})",
      chunk.last, k_gsc_page_rows, chunk.first, start_row);
}

// The rows of one answer; a status outside 2xx is read_upstream_json's upstream error. The token
// the request carried is kept out of every error text.
std::vector<gsc::GscRow> read_answer(const core::HttpResponse& response, std::string_view token) {
  const std::string_view secrets[] = {token};
  if (response.status < 200 || response.status > 299) core::read_upstream_json(response, secrets);
  try {
    return gsc::read_gsc_rows(response.body);
  } catch (const core::AppError& e) {
    throw core::AppError::invalid(core::redact_reading_error(e.text(), response.body, secrets));
  }
}

// Fetches the chunk page by page into `staging`.
void fetch_chunk(const core::AppState& state, const db::Site& site, const gsc::SyncChunk& chunk,
                 gsc::GscStaging& staging) {
  const std::string token = google_access_token(state);
  const std::string url =
      google_api_url(*state.settings, {"sites", *site.gsc_property, "searchAnalytics", "query"});
  std::uint64_t gathered = 0;
  for (;;) {
    core::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", bearer_value(token)},
                       {"Content-Type", "application/json"}};
    request.body = query_body(chunk, gathered);
    const auto rows = read_answer(state.http->send(request), token);
    if (rows.empty()) break;
    staging.append(rows);
    gathered += rows.size();
    if (rows.size() < k_gsc_page_rows || gathered >= k_chunk_row_cap) break;
  }
}

// Turns foreign-key enforcement off on a connection for the life of the object (outside any
// transaction, where the setting takes effect), then back to what it was. With enforcement on,
// SQLite keeps a statement journal for every INSERT OR REPLACE into gsc_rows, since a violation
// would have to undo the statement: that made the window's rewrite about four times slower.
class ForeignKeysOff {
 public:
  explicit ForeignKeysOff(db::Connection& conn) : m_conn(conn) {
    auto st = conn.prepare("PRAGMA foreign_keys");
    m_was_on = st.step() && st.get_int64(0) != 0;
    if (m_was_on) conn.exec("PRAGMA foreign_keys = OFF");
  }
  ~ForeignKeysOff() {
    try {
      if (m_was_on) m_conn.exec("PRAGMA foreign_keys = ON");
    } catch (...) {
      // Cannot fail outside a transaction; nothing to report from a destructor.
    }
  }
  ForeignKeysOff(const ForeignKeysOff&) = delete;
  ForeignKeysOff& operator=(const ForeignKeysOff&) = delete;

 private:
  db::Connection& m_conn;
  bool m_was_on = false;
};

// Gives a connection a larger page cache for the life of the object, then the one it had. Rows
// written in key order still land all over gsc_rows' page index: with the default 2 MiB cache,
// the window's rewrite spends most of its time (and of the write lock) evicting dirty pages to
// the write-ahead log and reading them back.
class LargeCache {
 public:
  explicit LargeCache(db::Connection& conn) : m_conn(conn) {
    auto st = conn.prepare("PRAGMA cache_size");
    m_was = st.step() ? st.get_int64(0) : -2000;
    conn.exec("PRAGMA cache_size = -65536");  // KiB
  }
  ~LargeCache() {
    try {
      m_conn.exec("PRAGMA cache_size = " + std::to_string(m_was));  // frees the extra pages
    } catch (...) {
      // Setting the cache size does not fail; nothing to report from a destructor.
    }
  }
  LargeCache(const LargeCache&) = delete;
  LargeCache& operator=(const LargeCache&) = delete;

 private:
  db::Connection& m_conn;
  std::int64_t m_was = -2000;
};

// Inserts the record of a finished attempt into gsc_syncs.
void insert_sync_record(db::Connection& conn, const db::Site& site, const gsc::SyncWindow& window,
                        std::int64_t finished, std::uint64_t rows,
                        const std::optional<std::string>& error) {
  conn.execute(
      "INSERT INTO gsc_syncs (site_id, ran_at, start_date, end_date, rows, error) VALUES (?, ?, "
      "?, ?, ?, ?)",
      site.id, finished, window.start, window.end, static_cast<std::int64_t>(rows), error);
}

// Replaces the window's rows and records the successful sync in one short transaction, so a
// process killed meanwhile leaves either the old rows or the new ones with their record: the
// staged rows are sorted first, outside it, and the window's old rows are deleted by a range of
// gsc_rows' key. Gives false, writing nothing, when the site is gone (deleted, or its id now
// names another site).
bool write_window(db::Pool& pool, const db::Site& site, const gsc::SyncWindow& window,
                  gsc::GscStaging& staging) {
  staging.finish();
  auto conn = pool.acquire();
  const ForeignKeysOff unchecked(*conn);  // outlives the transaction
  const LargeCache cache(*conn);
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  // The one reference the inserts would have checked, once: the write lock keeps the site from
  // going away until the commit.
  if (!db::site_unchanged(*conn, site)) return false;
  gsc::replace_gsc_rows(*conn, site.id, window.start, window.end, staging);
  insert_sync_record(*conn, site, window, core::now_unix(), staging.size(), std::nullopt);
  tx.commit();
  return true;
}

// Records a failed attempt in gsc_syncs, unless the site is gone.
void record_failed_sync(db::Pool& pool, const db::Site& site, const gsc::SyncWindow& window,
                        std::int64_t finished, const std::string& error) {
  auto conn = pool.acquire();
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  if (!db::site_unchanged(*conn, site)) return;
  insert_sync_record(*conn, site, window, finished, 0, error);
  tx.commit();
}

}  // namespace

SyncClaim claim_sync(const core::AppState& state, const db::Site& site, std::uint32_t days) {
  if (!site.gsc_property) throw core::AppError::invalid("site has no Search Console property");
  SyncClaim claim{gsc::sync_window(core::now_unix(), days), gsc::sync_run_key(site.id), {}};

  core::RunProgress progress;
  progress.total = claim.window.chunks.size();
  progress.first = claim.window.start;
  progress.last = claim.window.end;
  progress.started_at = core::now_unix();
  if (!state.runs->try_start(claim.key, std::move(progress), &claim.replaced)) {
    throw core::AppError::invalid(k_sync_running_message);
  }
  return claim;
}

std::uint64_t sync_site(const core::AppState& state, const db::Site& site, std::uint32_t days) {
  return run_claimed_sync(state, site, claim_sync(state, site, days));
}

std::uint64_t run_claimed_sync(const core::AppState& state, const db::Site& site,
                               const SyncClaim& claim) {
  const gsc::SyncWindow& window = claim.window;
  auto& registry = *state.runs;
  std::uint64_t rows = 0;
  bool gone = false;
  std::optional<core::AppError> failure;
  try {
    gsc::GscStaging staging;
    for (const auto& chunk : window.chunks) {
      registry.update(claim.key, [&](core::RunProgress& p) { p.current = chunk.first; });
      fetch_chunk(state, site, chunk, staging);
      const std::uint64_t window_rows = staging.size();
      registry.update(claim.key, [&](core::RunProgress& p) {
        ++p.done;
        p.items = window_rows;
      });
    }
    gone = !write_window(*state.db, site, window, staging);
    if (!gone) rows = staging.size();
  } catch (...) {
    failure = core::caught_error().to_app_error();
  }

  std::optional<std::string> error;
  if (failure) error = failure->text();
  if (gone) error = std::string(db::k_site_gone_message);
  const std::int64_t finished = core::now_unix();
  registry.finish(claim.key, finished, error);
  if (gone) {
    db::log_site_gone(site, "search console sync");
    throw core::AppError::invalid(std::string(db::k_site_gone_message));
  }
  if (failure) {
    try {
      record_failed_sync(*state.db, site, window, finished, *error);
    } catch (const core::DbError& e) {
      throw core::AppError::db(e);
    }
    throw *failure;
  }
  return rows;
}

core::ClaimedRun claim_gsc_sync(core::AppState state, db::Site site, std::uint32_t days) {
  SyncClaim claim = claim_sync(state, site, days);
  const auto runs = state.runs;
  const std::string domain = site.domain;
  core::ClaimedRun::Steps steps;
  steps.name = "search console sync";
  steps.run = [state = std::move(state), site = std::move(site), claim] {
    run_claimed_sync(state, site, claim);
  };
  steps.log_failure = [domain](const std::string& error) {
    core::log::warn("kestrune::api", "search console sync failed",
                    {{"domain", domain}, {"error", error}});
  };
  // While the claim holds the entry no other sync of the site can take it, so the entry it
  // replaced is still the one to restore.
  steps.release = [runs, key = claim.key, replaced = claim.replaced](const std::string&) {
    runs->put_back(key, replaced);
  };
  return core::ClaimedRun(std::move(steps));
}

std::uint32_t start_gsc_sync(const core::AppState& state, db::Site site,
                             std::optional<std::uint32_t> days) {
  if (!site.gsc_property)
    throw core::AppError::invalid("set the site's Search Console property first");
  if (!google_connected(state)) throw core::AppError::invalid("connect Google first");
  // A running sync is refused before the stored rows are counted; the claim below tests again,
  // atomically, for a sync registered in between.
  if (gsc::gsc_sync_running(*state.runs, site.id))
    throw core::AppError::invalid(k_sync_running_message);
  if (!days) days = gsc::has_gsc_rows(*state.db, site.id) ? k_later_sync_days : k_first_sync_days;
  claim_gsc_sync(state, std::move(site), *days).start(*state.tasks);
  return *days;
}

}  // namespace kestrune::google
