// robots.txt reading on any text; the rules found are then tried on a few paths and on the
// text's own last line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "sitemap/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune::sitemap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const RobotsRules robots = parse_robots_txt(text);
  for (const auto& rule : robots.rules)
    if (rule.pattern.empty()) std::abort();
  for (std::string_view path : {"/", "/a/b.html", "/private/x?y=1", "/%E2%82%AC"})
    (void)robots_disallows(robots.rules, path);
  const auto newline = text.rfind('\n');
  (void)robots_disallows(robots.rules,
                         newline == std::string_view::npos ? text : text.substr(newline + 1));
  return 0;
}
