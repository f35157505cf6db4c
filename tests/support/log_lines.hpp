// Looking for a logged event in captured standard error.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace kestrune::testing {

// True when one line of `log` holds the message and every one of `values` (field values).
inline bool logged(const std::string& log, std::string_view message,
                   std::initializer_list<std::string_view> values) {
  std::size_t start = 0;
  while (start < log.size()) {
    auto end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string_view line(log.data() + start, end - start);
    bool all = line.find(message) != std::string_view::npos;
    for (auto v : values) all = all && line.find(v) != std::string_view::npos;
    if (all) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace kestrune::testing
