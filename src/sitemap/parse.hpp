// The text routines of the sitemap check: robots.txt and sitemap XML read into records, the robots
// test of a path, and the form in which sitemap code compares page URLs. Nothing here touches the
// network, the database or shared state (but the compiled fixed patterns), and nothing fails on
// bad input: malformed text yields fewer rules or entries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/url.hpp"

namespace kestrune::sitemap {

struct RobotsRule {
  bool allow = false;
  std::string pattern;  // never empty

  friend bool operator==(const RobotsRule&, const RobotsRule&) = default;
};

struct RobotsRules {
  std::vector<std::string> sitemaps;  // every Sitemap line's value, in file order
  std::vector<RobotsRule> rules;      // Allow/Disallow lines of the groups for "*", in file order
};

struct SitemapEntry {
  std::string loc;                     // unescaped; may be empty
  std::optional<std::string> lastmod;  // unescaped; none when the entry has no lastmod

  friend bool operator==(const SitemapEntry&, const SitemapEntry&) = default;
};

struct ParsedSitemap {
  std::vector<SitemapEntry> entries;  // the entries that have a loc, in document order
  bool is_index = false;              // some entry element is named `sitemap`
};

// The rules of a robots.txt for every crawler ("*"). Lines end at "\r\n", "\n" or a bare "\r";
// a leading UTF-8 byte-order mark is ignored. Never fails.
RobotsRules parse_robots_txt(std::string_view text);

// True when the longest matching rule (Allow winning a tie; "*" any run, a final "$" the end) is
// a Disallow rule. `path` is the URL's path plus "?" and the query when it has one, as
// serialized. Case-sensitive; every other character of a pattern stands for itself. Linear in
// the path per literal piece of a pattern, with no backtracking.
bool robots_disallows(const std::vector<RobotsRule>& rules, std::string_view path);

// The entries of a sitemap or sitemap index document. Never fails.
ParsedSitemap parse_sitemap_xml(std::string_view text);

// The text of a loc or lastmod element: trimmed, a wrapping CDATA section removed, trimmed again,
// and the entities &amp; &apos; &quot; &lt; &gt; decoded in one pass (so "&amp;lt;" reads "&lt;").
std::string unescape_xml_text(std::string_view text);

// The form in which page URLs are compared: the trimmed text parsed as an absolute URL without its
// fragment, serialized, with trailing "/" removed from a path other than "/" when there is no
// query. A text that is not a URL comes back trimmed. Never fails.
std::string normalize_page_url(std::string_view text);

// The URL the path of which robots rules test: path, then "?" and the query when present.
std::string robots_path(const core::Url& url);

// The root "https://{domain}/" of a site; throws AppError Invalid "invalid domain" when it does
// not parse.
core::Url site_base_url(std::string_view domain);

}  // namespace kestrune::sitemap
