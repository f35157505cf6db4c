/*
 * Reads and writes one JSON record per site in the key/value store that says whether a suggestion
 * job is running and what it last reported. Every function gets the key from suggest_status_key
 * and the running flag from status_of, which treats a running mark older than
 * k_suggest_stale_seconds as finished. Starting, finishing and undoing a start each read and write
 * inside one Immediate transaction on a single pooled connection. Finishing and undoing first
 * check db::site_unchanged, and database errors leave as AppError.
 */
#include "backlinks/suggest_status.hpp"

#include "backlinks/backlinks_json.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"

namespace kestrune::backlinks {

namespace {

// Absent or unparsable text gives the default status. With now 1900, a running record with at 1000
// is stale (1000 > 1000 fails), while one with at 1001 still counts as running.
SuggestStatus status_of(const std::optional<std::string>& text, std::int64_t now) {
  if (!text) return {};
  const auto record = suggest_record_from_json(*text);
  if (!record) return {};
  SuggestStatus status;
  // now - at < 900, written so that no `at` can overflow the subtraction
  status.running = record->running && record->at > now - k_suggest_stale_seconds;
  status.message = record->message;
  return status;
}

}  // namespace

std::string suggest_status_key(std::int64_t site_id) {
  return "backlinks:suggest:" + std::to_string(site_id);
}

SuggestStatus read_suggest_status(db::Pool& pool, std::int64_t site_id) {
  return status_of(db::kv_get(pool, suggest_status_key(site_id)), core::now_unix());
}

void write_suggest_status(db::Pool& pool, std::int64_t site_id, bool running,
                          std::string_view message) {
  db::kv_set(
      pool, suggest_status_key(site_id),
      suggest_record_to_json(SuggestRecord{core::now_unix(), std::string(message), running}));
}

bool finish_suggest_status(db::Pool& pool, const db::Site& site, std::string_view message) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) return false;
    db::kv_set(
        *conn, suggest_status_key(site.id),
        suggest_record_to_json(SuggestRecord{core::now_unix(), std::string(message), false}));
    tx.commit();
    return true;
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

bool try_start_suggest_status(db::Pool& pool, std::int64_t site_id,
                              std::optional<std::string>* replaced) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    const std::string key = suggest_status_key(site_id);
    const std::int64_t now = core::now_unix();
    auto before = db::kv_get(*conn, key);
    // The stale rule applies here too, so a job that died more than 900 s ago no longer blocks a
    // new start.
    if (status_of(before, now).running) return false;
    db::kv_set(*conn, key, suggest_record_to_json(SuggestRecord{now, "", true}));
    tx.commit();
    // Filled only after the commit, so a start that fails leaves the caller's value untouched.
    if (replaced != nullptr) *replaced = std::move(before);
    return true;
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

void put_back_suggest_status(db::Pool& pool, const db::Site& site,
                             const std::optional<std::string>& replaced) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) return;
    const std::string key = suggest_status_key(site.id);
    const auto record = db::kv_get(*conn, key);
    const auto parsed = record ? suggest_record_from_json(*record) : std::nullopt;
    if (!parsed || !parsed->running) return;  // not the mark of the start being undone
    if (replaced)
      db::kv_set(*conn, key, *replaced);
    else
      conn->execute("DELETE FROM kv WHERE key = ?", key);
    tx.commit();
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

}  // namespace kestrune::backlinks
