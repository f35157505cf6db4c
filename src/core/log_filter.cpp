/*
 * Parses comma-separated log directives into an ordered list of target and maximum-level pairs,
 * decides whether an event passes by taking the longest matching target, and formats each event as
 * one text line. Only parse and default_filter build the directive list; enabled only reads it.
 * format_line escapes control characters so that each event stays on a single line, and adds ANSI
 * colour codes only when asked.
 */
#include "core/log_filter.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace kestrune::core::log {

namespace {

// The outer empty value means an unknown word. The inner empty value means "off", which lets
// nothing through. Case is ignored, so "INFO" equals "info".
std::optional<std::optional<Level>> parse_level(std::string_view text) {
  const std::string lower = ascii_lower(text);
  if (lower == "off") return std::optional<Level>();
  if (lower == "error") return Level::Error;
  if (lower == "warn") return Level::Warn;
  if (lower == "info") return Level::Info;
  if (lower == "debug") return Level::Debug;
  if (lower == "trace") return Level::Trace;
  return std::nullopt;
}

// A module path: segments of ASCII letters, digits, "_" and "-", joined by "::".
bool valid_target(std::string_view text) {
  if (text.empty()) return false;
  std::size_t segment = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ':') {
      // A colon must come as a pair between non-empty segments, so "a::b" passes while ":a",
      // "a:b", "a:::b" and "a::" all fail.
      if (segment == 0 || i + 1 >= text.size() || text[i + 1] != ':') return false;
      ++i;
      segment = 0;
      if (i + 1 >= text.size()) return false;
      continue;
    }
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == '-';
    if (!ok) return false;
    ++segment;
  }
  return true;
}

// "kestrune" covers "kestrune" and "kestrune::api", not "kestrunex".
bool target_matches(std::string_view directive, std::string_view target) {
  // An empty directive target comes from a bare level such as "warn", and it matches every target.
  if (directive.empty()) return true;
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

const char* level_name(Level level) {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      // The names are padded to five characters so that the columns after the level line up.
      return " WARN";
    case Level::Info:
      return " INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "";
}

const char* level_colour(Level level) {
  switch (level) {
    case Level::Error:
      return "\x1b[31m";
    case Level::Warn:
      return "\x1b[33m";
    case Level::Info:
      return "\x1b[32m";
    case Level::Debug:
      return "\x1b[34m";
    case Level::Trace:
      return "\x1b[35m";
  }
  return "";
}

constexpr const char* k_dim = "\x1b[2m";
constexpr const char* k_italic = "\x1b[3m";
constexpr const char* k_reset = "\x1b[0m";

// Appends `text` with line breaks and other control characters escaped, invalid UTF-8 replaced.
void append_one_line(std::string& out, std::string_view text) {
  // A first pass checks whether any byte needs work, so the common case is appended in one piece.
  bool plain = is_valid_utf8(text);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7f) {
      plain = false;
      break;
    }
  }
  if (plain) {
    out.append(text);
    return;
  }
  for_each_code_point(text, [&](char32_t cp, std::string_view raw) {
    if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if ((cp < 0x20 && cp != U'\t') || cp == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
    } else if (cp == 0xFFFD && raw != "\xEF\xBF\xBD") {
      append_utf8(out, cp);
    } else {
      out.append(raw);
    }
  });
}

std::string format_time(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto micros = floor<microseconds>(time);
  const auto day = floor<days>(micros);
  const year_month_day ymd{day};
  const hh_mm_ss hms{micros - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                     hms.hours().count(), hms.minutes().count(), hms.seconds().count(),
                     hms.subseconds().count());
}

}  // namespace

std::optional<Filter> Filter::parse(std::string_view directives) {
  Filter filter;
  while (true) {
    const auto comma = directives.find(',');
    // Items that are empty after trim_ws, as in "a,,b" or after a trailing comma, are skipped.
    const std::string_view item = trim_ws(directives.substr(0, comma));
    if (!item.empty()) {
      Directive d;
      const auto eq = item.find('=');
      if (eq == std::string_view::npos) {
        if (auto level = parse_level(item)) {
          // A bare level sets the level for every target. A bare target enables every level for
          // that target.
          d.max = *level;
        } else if (valid_target(item)) {
          d.target = std::string(item);
          d.max = Level::Trace;
        } else {
          return std::nullopt;
        }
      } else {
        const std::string_view target = item.substr(0, eq);
        auto level = parse_level(item.substr(eq + 1));
        // One bad directive rejects the whole string with nullopt.
        if (!valid_target(target) || !level) return std::nullopt;
        d.target = std::string(target);
        d.max = *level;
      }
      filter.m_directives.push_back(std::move(d));
    }
    if (comma == std::string_view::npos) break;
    directives.remove_prefix(comma + 1);
  }
  return filter;
}

Filter Filter::default_filter() {
  Filter filter;
  filter.m_directives.push_back({"kestrune", Level::Info});
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : m_directives) {
    if (!target_matches(d.target, target)) continue;
    // The most specific target decides; among equals the later directive wins.
    if (!best || d.target.size() >= best->target.size()) best = &d;
  }
  // The event is dropped if no directive matches or the chosen one is "off". Levels compare in
  // enum order with Error lowest, so a maximum of Info admits Error, Warn and Info.
  return best && best->max && level <= *best->max;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
  std::string line;
  line.reserve(64 + target.size() + message.size());
  if (colour) line += k_dim;
  line += format_time(time);
  if (colour) line += k_reset;
  line += ' ';
  if (colour) line += level_colour(level);
  line += level_name(level);
  if (colour) line += k_reset;
  line += ' ';
  if (colour) line += k_dim;
  line += target;
  line += ':';
  if (colour) line += k_reset;
  line += ' ';
  append_one_line(line, message);
  for (const auto& f : fields) {
    line += ' ';
    if (colour) line += k_italic;
    line += f.name;
    if (colour) line += k_reset;
    line += '=';
    append_one_line(line, f.value);
  }
  line += '\n';
  return line;
}

}  // namespace kestrune::core::log
