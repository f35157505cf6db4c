#include "jobs/job_stamps.hpp"

#include "core/parse.hpp"
#include "db/kv.hpp"

namespace kestrune::jobs {

std::int64_t parse_stamp(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::string error;
  return core::parse_i64(*text, error).value_or(0);
}

bool job_due(db::Pool& pool, std::string_view key, std::int64_t interval, std::int64_t now) {
  // Wide arithmetic: a stamp far in the past or future must not overflow the difference.
  __int128 age = static_cast<__int128>(now) - parse_stamp(db::kv_get(pool, key));
  return age >= interval;
}

void mark_job_run(db::Pool& pool, std::string_view key, std::int64_t now) {
  db::kv_set(pool, key, std::to_string(now));
}

}  // namespace kestrune::jobs
