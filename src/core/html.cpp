/*
 * Reads attribute values out of a tag's text with one shared RE2 pattern, and makes comparison
 * keys of URLs. html_attr scans the matches left to right and returns the first whose name equals
 * the one asked for, ignoring ASCII case, with only &amp; decoded. url_key reduces a URL to its
 * host and path.
 */
#include "core/html.hpp"

#include <re2/re2.h>

#include <string>

#include "core/text.hpp"
#include "core/url.hpp"

namespace kestrune::core {

namespace {

// Group 1 the name; groups 2, 3 and 4 the value in double quotes, in single quotes, or bare.
const RE2& attribute_pattern() {
  static const std::string text = [] {
    const std::string ws = k_re2_white_space_class;
    const std::string not_ws_gt =
        "[^\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
        "\\x{202F}\\x{205F}\\x{3000}>]";
    // The pattern ignores case and lets . match newlines. A name must follow white space, and a
    // bare value runs until white space or >.
    return "(?is)" + ws + "([a-z:-]+)" + ws + "*=" + ws + "*(?:\"([^\"]*)\"|'([^']*)'|(" +
           not_ws_gt + "+))";
  }();
  static const RE2 compiled(text);  // compiled once, thread-safe, then shared
  return compiled;
}

std::string decode_amp(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size();) {
    // Only &amp; is decoded: "a&amp;b" gives "a&b", while "&lt;" stays as it is.
    if (value.compare(i, 5, "&amp;") == 0) {
      out += '&';
      i += 5;
    } else {
      out += value[i++];
    }
  }
  return out;
}

}  // namespace

std::optional<std::string> html_attr(std::string_view tag, std::string_view name) {
  const RE2& re = attribute_pattern();
  re2::StringPiece input(tag.data(), tag.size());
  re2::StringPiece groups[5];
  std::size_t pos = 0;
  while (pos <= tag.size() && re.Match(input, pos, tag.size(), RE2::UNANCHORED, groups, 5)) {
    const std::string_view attr_name(groups[1].data(), groups[1].size());
    if (ascii_iequals(attr_name, name)) {
      for (int g = 2; g <= 4; ++g) {
        // A group that took no part has null data, while a matched empty value such as href=""
        // still returns an empty string.
        if (groups[g].data() != nullptr) {
          return decode_amp(std::string_view(groups[g].data(), groups[g].size()));
        }
      }
      return std::string();
    }
    const std::size_t end =
        static_cast<std::size_t>(groups[0].data() - tag.data()) + groups[0].size();
    pos = end > pos ? end : pos + 1;  // a match is never empty, but never loop in place
  }
  return std::nullopt;
}

std::optional<std::string> url_key(std::string_view text) {
  const auto url = Url::parse(trim_ws(text));
  if (!url || url->hostname().empty()) return std::nullopt;
  // Trailing slashes are dropped, so "/a/b//" and "/a/b" share a key, and an empty path becomes
  // "/"; the query and fragment never enter the key.
  std::string_view path = url->pathname();
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string key = normalize_domain(url->hostname());
  key += path.empty() ? std::string_view("/") : path;
  return key;
}

}  // namespace kestrune::core
