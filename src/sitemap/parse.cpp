/*
 * Reads robots.txt and sitemap XML text into records without touching the network, and shapes page
 * URLs for comparison. Robots lines are split and passed through a small state machine that keeps
 * only the groups for "*". A path is judged by matching every rule with a glob that never
 * backtracks and keeping the longest match. Sitemap documents are scanned with three precompiled
 * RE2 patterns that find each url or sitemap element and its first loc and lastmod, whose text
 * goes through unescape_xml_text. normalize_page_url, robots_path and site_base_url shape URLs so
 * that other sitemap code compares and tests them the same way.
 */
#include "sitemap/parse.hpp"

#include <re2/re2.h>

#include "core/error.hpp"
#include "core/text.hpp"

namespace kestrune::sitemap {

namespace {

// The three fixed sitemap patterns, compiled once per process and shared by all threads.
struct SitemapRegexes {
  // Case-insensitive, with "." crossing newlines; an optional namespace prefix such as "sm:" is
  // allowed. Group 1 is the element name and group 2 the lazily matched body, up to the nearest
  // closing url or sitemap tag.
  RE2 entry{"(?is)<(?:[a-z0-9]+:)?(url|sitemap)\\b[^>]*>(.*?)</(?:[a-z0-9]+:)?(?:url|sitemap)>"};
  RE2 loc{"(?is)<(?:[a-z0-9]+:)?loc>(.*?)</(?:[a-z0-9]+:)?loc>"};
  RE2 lastmod{"(?is)<(?:[a-z0-9]+:)?lastmod>(.*?)</(?:[a-z0-9]+:)?lastmod>"};
};

// A function-local static is built on the first call, and C++ runs that initialisation once even
// when threads reach it together.
const SitemapRegexes& sitemap_xml_regexes() {
  static const SitemapRegexes regexes;
  return regexes;
}

// Views the matched bytes in place, without copying them.
std::string_view piece(const re2::StringPiece& p) { return {p.data(), p.size()}; }

// The line without its comment, trimmed.
std::string_view clean_line(std::string_view line) {
  if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
  return core::trim_ws(line);
}

}  // namespace

RobotsRules parse_robots_txt(std::string_view text) {
  RobotsRules out;
  // The three bytes of a leading byte-order mark are dropped so the first key still reads
  // "user-agent".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // in_group means the rules read now belong to a "*" group; after_agent means the previous keyed
  // line was a User-agent, so a further one joins the same group.
  bool in_group = false;
  bool after_agent = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    std::string_view raw = text.substr(pos, end == std::string_view::npos ? end : end - pos);
    if (end == std::string_view::npos) {
      pos = text.size();
    } else {
      pos = end + 1;
      if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    const std::string_view line = clean_line(raw);
    const std::size_t colon = line.find(':');
    // Lines without a colon, blank ones included, are skipped and leave the group state as it was.
    if (colon == std::string_view::npos) continue;
    const std::string key = core::ascii_lower(core::trim_ws(line.substr(0, colon)));
    const std::string_view value = core::trim_ws(line.substr(colon + 1));
    if (key.empty()) {
      after_agent = false;
    } else if (key == "user-agent") {
      // A run of consecutive User-agent lines forms one group that applies when any of them is
      // "*": for "bot", then "*", then "other", in_group becomes false, true, true. A User-agent
      // line after a rule starts a new group that applies only for "*".
      in_group = value == "*" || (after_agent && in_group);
      after_agent = true;
    } else if (key == "sitemap") {
      // Sitemap lines are kept whatever group they sit in, and they leave after_agent unchanged.
      out.sitemaps.emplace_back(value);
    } else if (key == "allow" || key == "disallow") {
      // An empty value adds no rule, which keeps every stored pattern non-empty, yet it still
      // closes the run of User-agent lines.
      if (in_group && !value.empty()) out.rules.push_back({key == "allow", std::string(value)});
      after_agent = false;
    } else {
      after_agent = false;
    }
  }
  return out;
}

namespace {

// True when `path` begins with a match of `pattern` ("*" any run of bytes; with `anchored` the
// match must end at the end of the path). Each literal piece is taken at its leftmost place after
// the one before, which is the right choice for patterns made only of literals and "*": no
// backtracking, so a rule of thousands of "*" costs no more than one pass over the path per piece.
bool glob_prefix_match(std::string_view pattern, std::string_view path, bool anchored) {
  // Splits at every "*": "/a*b*" gives "/a", "b" and "", while "**" gives empty middle pieces that
  // the loop skips.
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t star = pattern.find('*', start);
    pieces.push_back(pattern.substr(start, star == std::string_view::npos ? star : star - start));
    if (star == std::string_view::npos) break;
    start = star + 1;
  }
  // The first piece is tied to the start of the path.
  if (!path.starts_with(pieces.front())) return false;
  // With no "*" the pattern is a plain prefix, or the whole path when anchored.
  if (pieces.size() == 1) return !anchored || path.size() == pieces.front().size();
  std::size_t pos = pieces.front().size();
  const std::size_t last = pieces.size() - 1;
  for (std::size_t i = 1; i < last; ++i) {
    if (pieces[i].empty()) continue;
    const std::size_t found = path.find(pieces[i], pos);
    if (found == std::string_view::npos) return false;
    pos = found + pieces[i].size();
  }
  // Unanchored, the last piece may sit anywhere after pos, since the match need only cover a
  // prefix of the path.
  if (!anchored) return path.find(pieces[last], pos) != std::string_view::npos;
  // Anchored: the last piece must end the path, after everything matched so far.
  return path.size() >= pos + pieces[last].size() && path.ends_with(pieces[last]);
}

}  // namespace

bool robots_disallows(const std::vector<RobotsRule>& rules, std::string_view path) {
  const RobotsRule* chosen = nullptr;
  for (const auto& rule : rules) {
    std::string_view p = rule.pattern;
    // A rule is anchored when it ends in "$". Every trailing "$" is stripped before matching,
    // while the length comparison below uses the full stored pattern.
    const bool anchored = p.ends_with('$');
    while (p.ends_with('$')) p.remove_suffix(1);
    if (!glob_prefix_match(p, path, anchored)) continue;
    if (!chosen || rule.pattern.size() > chosen->pattern.size() ||
        (rule.pattern.size() == chosen->pattern.size() && rule.allow && !chosen->allow)) {
      chosen = &rule;
    }
  }
  return chosen && !chosen->allow;
}

ParsedSitemap parse_sitemap_xml(std::string_view text) {
  const auto& re = sitemap_xml_regexes();
  ParsedSitemap out;
  re2::StringPiece input(text.data(), text.size());
  re2::StringPiece name, body, found;
  // FindAndConsume moves input past each match, so elements are read once and in document order. A
  // body without a loc is skipped, but a sitemap element still marks the document as an index.
  while (RE2::FindAndConsume(&input, re.entry, &name, &body)) {
    if (core::ascii_iequals(piece(name), "sitemap")) out.is_index = true;
    if (!RE2::PartialMatch(body, re.loc, &found)) continue;
    SitemapEntry entry;
    entry.loc = unescape_xml_text(piece(found));
    // Only the first loc and the first lastmod of a body are used; found is reused for both.
    if (RE2::PartialMatch(body, re.lastmod, &found))
      entry.lastmod = unescape_xml_text(piece(found));
    out.entries.push_back(std::move(entry));
  }
  return out;
}

std::string unescape_xml_text(std::string_view text) {
  text = core::trim_ws(text);
  while (text.starts_with("<![CDATA[")) text.remove_prefix(9);
  while (text.ends_with("]]>")) text.remove_suffix(3);
  text = core::trim_ws(text);
  static constexpr std::pair<std::string_view, char> k_entities[] = {
      {"&amp;", '&'}, {"&apos;", '\''}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool decoded = false;
    if (text[i] == '&') {
      // An "&" that starts none of the five entities, as in "&#38;" or "&nbsp;", is copied
      // unchanged.
      for (const auto& [entity, c] : k_entities) {
        if (text.compare(i, entity.size(), entity) == 0) {
          out += c;
          i += entity.size();
          decoded = true;
          break;
        }
      }
    }
    if (!decoded) out += text[i++];
  }
  return out;
}

std::string normalize_page_url(std::string_view text) {
  const std::string_view trimmed = core::trim_ws(text);
  auto url = core::Url::parse(trimmed);
  if (!url) return std::string(trimmed);
  url->set_fragment(std::nullopt);
  std::string href = url->href();
  if (url->pathname() == "/" || url->query()) return href;
  while (href.ends_with('/')) href.pop_back();
  return href;
}

std::string robots_path(const core::Url& url) {
  std::string path(url.pathname());
  if (const auto query = url.query()) {
    // query() carries no "?" of its own, so one is added: pathname "/p" with query "x=1" gives
    // "/p?x=1".
    path += '?';
    path += *query;
  }
  return path;
}

core::Url site_base_url(std::string_view domain) {
  auto url = core::Url::parse("https://" + std::string(domain) + "/");
  if (!url) throw core::AppError::invalid("invalid domain");
  return std::move(*url);
}

}  // namespace kestrune::sitemap
