#include "backlinks/suggest_status.hpp"

#include "backlinks/backlinks_json.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"

namespace kestrune::backlinks {

namespace {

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

bool try_start_suggest_status(db::Pool& pool, std::int64_t site_id) {
  try {
    auto conn = pool.acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    const std::string key = suggest_status_key(site_id);
    const std::int64_t now = core::now_unix();
    if (status_of(db::kv_get(*conn, key), now).running) return false;
    db::kv_set(*conn, key, suggest_record_to_json(SuggestRecord{now, "", true}));
    tx.commit();
    return true;
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

}  // namespace kestrune::backlinks
