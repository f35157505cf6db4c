// Minimal logger: the "kestrune=info" filter and the line format. The command line refines it.
#include "core/log.hpp"

#include <cstdio>
#include <mutex>

#include "core/text.hpp"

namespace kestrune::core::log {

namespace {
std::mutex g_write_mutex;
const char* level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return " WARN";
    case Level::Info: return " INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "";
}
}  // namespace

bool enabled(Level level, std::string_view target) {
  return level <= Level::Info && (target == "kestrune" || target.starts_with("kestrune::"));
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  if (!enabled(level, target)) return;
  std::string line = format_rfc3339(now());
  line += ' ';
  line += level_name(level);
  line += ' ';
  line += target;
  line += ": ";
  line += message;
  for (const auto& f : fields) {
    line += ' ';
    line += f.name;
    line += '=';
    line += f.value;
  }
  line += '\n';
  std::lock_guard lock(g_write_mutex);
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void init_from_env() {}

}  // namespace kestrune::core::log
