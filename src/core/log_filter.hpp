// The log filter and the event line format behind core/log.hpp.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.hpp"

namespace kestrune::core::log {

// Which events pass: a list of directives, each a target (or every target) with the most verbose
// level it lets through (or none, for "off"). The directive with the longest matching target
// decides; an event that no directive matches is hidden.
class Filter {
 public:
  // Parses comma-separated directives: "target=level", "target" (every level of that target) or a
  // bare "level" (every target). Levels are off, error, warn, info, debug and trace, in any letter
  // case; a target is a module path such as "kestrune::api". Empty entries are skipped, so an
  // empty text gives a filter that hides everything. None when any directive does not parse.
  static std::optional<Filter> parse(std::string_view directives);
  // "kestrune=info": the program's own events at info and above.
  static Filter default_filter();

  bool enabled(Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;        // empty: every target
    std::optional<Level> max;  // none: off
  };
  std::vector<Directive> m_directives;
};

// One event line, newline included: the UTC time with microseconds ("2026-01-02T03:04:05.000250Z"),
// the level padded to five columns, the target and ":", the message, then each field as
// name=value. Control characters in the message and values are escaped so an event stays one line.
// With `colour`, ANSI escapes dim the time and target and colour the level.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

// Installs a filter and colour choice directly (start-up uses init_from_env).
void install(Filter filter, bool colour);

}  // namespace kestrune::core::log
