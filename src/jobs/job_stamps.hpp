// Job stamps: the Unix time at which each periodic job last completed, in the key/value store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::jobs {

// A stored stamp as a number: an optional "+" or "-" then digits, nothing else, within the signed
// 64-bit range; anything else (and no stamp at all) counts as 0.
std::int64_t parse_stamp(const std::optional<std::string>& text);
// True when `now` minus the job's stamp is at least `interval` seconds. Throws AppError (Db).
bool job_due(db::Pool& pool, std::string_view key, std::int64_t interval, std::int64_t now);
// Stores `now` as the job's stamp. Throws AppError (Db).
void mark_job_run(db::Pool& pool, std::string_view key, std::int64_t now);

}  // namespace kestrune::jobs
