/*
 * Pulls a page's first title, first h1 heading with its inner tags stripped, and the first
 * description meta tag out of raw HTML, each trimmed and empty when absent, by running a few RE2
 * patterns compiled once over the text.
 */
#include "coach/page_info.hpp"

#include <re2/re2.h>

#include <algorithm>

#include "core/text.hpp"

namespace kestrune::coach {

namespace {

std::string first_group(std::string_view text, const RE2& pattern) {
  re2::StringPiece group;
  // Every pattern passed here has exactly one capture group; no match gives an empty string, which
  // the callers then trim to empty as well.
  if (!RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), pattern, &group)) return {};
  return std::string(group.data(), group.size());
}

std::string trimmed(std::string_view text) { return std::string(core::trim_ws(text)); }

}  // namespace

PageInfo extract_page_info(std::string_view html) {
  // RE2 works on UTF-8, so invalid bytes are first replaced and the whole extraction is run again
  // on the repaired copy.
  if (!core::is_valid_utf8(html)) return extract_page_info(core::to_valid_utf8(html));
  // The non-greedy ".*?" stops at the first closing tag, so "<title>a</title><title>b</title>"
  // gives "a".
  static const RE2 title_pattern("(?i)<title>(.*?)</title>");
  static const RE2 h1_pattern("(?i)<h1[^>]*>(.*?)</h1>");
  static const RE2 tag_pattern("<[^>]+>");
  static const RE2 description_pattern(
      "(?i)<meta[^>]+name=[\"']description[\"'][^>]+content=[\"']([^\"']*)[\"']");

  PageInfo info;
  info.title = trimmed(first_group(html, title_pattern));
  std::replace(info.title.begin(), info.title.end(), '\n', ' ');
  std::string h1 = first_group(html, h1_pattern);
  // Tags vanish without leaving a space, so "<h1>Hi<br>there</h1>" gives "Hithere".
  RE2::GlobalReplace(&h1, tag_pattern, "");
  info.h1 = trimmed(h1);
  info.meta_description = trimmed(first_group(html, description_pattern));
  return info;
}

}  // namespace kestrune::coach
