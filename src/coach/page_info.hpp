// The facts the coach reads from a page's HTML: its title, first h1 heading and meta description.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::coach {

// Each text is empty when the page has none.
struct PageInfo {
  std::string title;
  std::string h1;
  std::string meta_description;

  friend bool operator==(const PageInfo&, const PageInfo&) = default;
};

// Reads, without regard to letter case (Unicode simple folding), the first "<title>...</title>"
// (trimmed, line feeds as spaces), the first "<h1 ...>...</h1>" (inner tags removed without a
// trace, then trimmed) and the content of the first meta tag whose name="description" comes
// before its content attribute (trimmed). The text between the tags of a title or h1 cannot span
// a line feed. Invalid UTF-8 reads as U+FFFD. Never fails; linear in the page (RE2).
PageInfo extract_page_info(std::string_view html);

}  // namespace kestrune::coach
