// Logging set-up for the whole process.
#pragma once

namespace kestrune::cli {

// The target of SQLite's own log messages (notices, warnings and the errors it reports).
inline constexpr const char* k_sqlite_log_target = "sqlite";

// Installs the log filter and colour choice from the environment (SEO_LOG, NO_COLOR) and routes
// SQLite's log through the same filter under the target "sqlite". Call once, after the .env files
// are loaded and before the first database is opened.
void install_logging();

}  // namespace kestrune::cli
