#include "cli/logging.hpp"

#include <sqlite3.h>

#include <string>

#include "core/log.hpp"

namespace kestrune::cli {

namespace {

void sqlite_log(void*, int code, const char* message) {
  namespace log = core::log;
  log::Level level = log::Level::Error;
  if ((code & 0xff) == SQLITE_NOTICE) level = log::Level::Info;
  if ((code & 0xff) == SQLITE_WARNING) level = log::Level::Warn;
  if (!log::enabled(level, k_sqlite_log_target)) return;
  log::event(level, k_sqlite_log_target, message ? message : "", {{"code", std::to_string(code)}});
}

}  // namespace

void install_logging() {
  core::log::init_from_env();
  // Only possible before SQLite initialises itself, which nothing has done yet.
  sqlite3_config(SQLITE_CONFIG_LOG, &sqlite_log, nullptr);
}

}  // namespace kestrune::cli
