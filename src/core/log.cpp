// The process-wide logger: a filter and a colour choice installed once at start-up, and one
// whole line per event written to standard error.
#include "core/log.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "core/log_filter.hpp"
#include "core/text.hpp"

namespace kestrune::core::log {

namespace {

struct Config {
  Filter filter;
  bool colour;
};

// Replaced only by install(); earlier configurations are kept alive (never freed, and still
// reachable from g_installed, so a leak checker does not count them) so a thread that read the old
// pointer can still use it.
std::atomic<const Config*> g_config{nullptr};
std::mutex g_install_mutex;
std::deque<Config>* const g_installed = new std::deque<Config>;
std::mutex g_write_mutex;

const Config& config() {
  const Config* c = g_config.load(std::memory_order_acquire);
  if (c) return *c;
  static const Config k_default{Filter::default_filter(), true};
  return k_default;
}

// The variable's value when it is set and valid UTF-8.
std::optional<std::string> text_var(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

void write_all(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a log line that cannot be written is dropped
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

bool enabled(Level level, std::string_view target) {
  return config().filter.enabled(level, target);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
  const Config& c = config();
  if (!c.filter.enabled(level, target)) return;
  const std::string line = format_line(now(), level, target, message, fields, c.colour);
  std::lock_guard lock(g_write_mutex);
  write_all(line);
}

void install(Filter filter, bool colour) {
  std::lock_guard lock(g_install_mutex);
  g_installed->push_back(Config{std::move(filter), colour});
  g_config.store(&g_installed->back(), std::memory_order_release);
}

void init_from_env() {
  const auto no_color = text_var("NO_COLOR");
  const bool colour = !(no_color && !no_color->empty());
  std::optional<Filter> filter;
  if (const auto directives = text_var("SEO_LOG")) filter = Filter::parse(*directives);
  install(filter ? std::move(*filter) : Filter::default_filter(), colour);
}

}  // namespace kestrune::core::log
