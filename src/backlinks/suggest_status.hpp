// The status record of a site's AI suggestion job, kept in the key/value store under
// "backlinks:suggest:{site id}" as {"at": unix seconds, "message": text, "running": bool}.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// A record marked running counts as running for this many seconds after it was written, so a job
// that never finished (the process stopped) blocks new ones only that long.
inline constexpr std::int64_t k_suggest_stale_seconds = 900;

struct SuggestStatus {
  bool running = false;                // a job started less than 900 s ago and not finished
  std::optional<std::string> message;  // empty while running, then the job's final message
};

// The record as stored.
struct SuggestRecord {
  std::int64_t at = 0;                 // when it was written
  std::optional<std::string> message;  // none when the stored member is not a string
  bool running = false;
};

// "backlinks:suggest:{site_id}".
std::string suggest_status_key(std::int64_t site_id);

// The record as it stands now; no record, or one that is not JSON, is not running and has no
// message. Throws AppError (Db).
SuggestStatus read_suggest_status(db::Pool& pool, std::int64_t site_id);

// Stores the record with `at` now. Throws AppError (Db).
void write_suggest_status(db::Pool& pool, std::int64_t site_id, bool running,
                          std::string_view message);

// Stores the job's final record (not running, `message`) in one transaction with the check that
// the site is still there (db::site_unchanged); writes nothing and gives false when it is gone.
// Throws AppError (Db).
bool finish_suggest_status(db::Pool& pool, const db::Site& site, std::string_view message);

// Marks a job of the site running (empty message) and gives true, unless one is running: then it
// writes nothing and gives false. The test and the write are one transaction, so of two starts at
// the same moment one wins. When given, `replaced` receives the stored text the mark replaced
// (none: there was no record). Throws AppError (Db).
bool try_start_suggest_status(db::Pool& pool, std::int64_t site_id,
                              std::optional<std::string>* replaced = nullptr);

// Undoes try_start_suggest_status for a job that never started: the record becomes `replaced`
// again (none: no record). Writes nothing when the site is gone (db::site_unchanged) or when the
// record is no longer running. Throws AppError (Db).
void put_back_suggest_status(db::Pool& pool, const db::Site& site,
                             const std::optional<std::string>& replaced);

}  // namespace kestrune::backlinks
