// Structured log events: one line per event on standard error, filtered by target and level.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrune::core::log {

enum class Level { Error, Warn, Info, Debug, Trace };

struct Field {
  std::string_view name;
  std::string value;
};

// Whether an event of `level` from `target` passes the filter (cheap; check before formatting
// costly fields).
bool enabled(Level level, std::string_view target);
// Writes one event line: time stamp, level, target, message, then the fields as name=value.
void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Error, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Warn, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
  event(Level::Info, target, message, fields);
}
inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
  event(Level::Debug, target, message, fields);
}

// Installs the filter and colour choice from the environment (called once at start-up, after the
// .env files are loaded): the filter from SEO_LOG ("kestrune=info" when unset or when any
// directive is bad; nothing passes when it is empty), colours off when NO_COLOR is non-empty.
// Before it is called the filter is "kestrune=info" with colours.
void init_from_env();

}  // namespace kestrune::core::log
