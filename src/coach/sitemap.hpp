// What the coach learns from a domain's sitemap: where it is (a URL given by the caller, the
// Sitemap lines of robots.txt, /sitemap.xml, /sitemap_index.xml, first accepted wins), its URLs,
// whether it has lastmod elements, and the site's topic clusters. A reading of its own: no
// sitemap index is followed and no page is checked.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"

namespace kestrune::coach {

// At most this many sitemap candidates are taken from one robots.txt, so that a hostile file
// cannot make one audit send thousands of requests.
inline constexpr std::size_t k_max_robots_sitemaps = 20;
// At most this many topic clusters are kept.
inline constexpr std::size_t k_max_topic_clusters = 6;

struct CoachSitemap {
  bool found = false;                      // a candidate was accepted
  std::optional<std::string> sitemap_url;  // the accepted candidate
  std::vector<std::string> urls;           // its loc values, trimmed, as written
  std::vector<std::string> topic_clusters;
  bool has_lastmod = false;
  bool has_directive = false;  // robots.txt gave a non-empty Sitemap line, accepted or not
};

// What parse_coach_sitemap reads from a sitemap body.
struct ParsedCoachSitemap {
  std::vector<std::string> urls;
  std::vector<std::string> topic_clusters;
  bool has_lastmod = false;

  friend bool operator==(const ParsedCoachSitemap&, const ParsedCoachSitemap&) = default;
};

// The sitemap candidates in request order, without repeats (exact text, first kept): `given`
// trimmed when not blank; the values of robots.txt's Sitemap lines (`robots`, none when it could
// not be read: each line trimmed, "sitemap:" in any case at its start, the value after the first
// ":" trimmed and not empty; at most k_max_robots_sitemaps new ones); then
// "https://{domain}/sitemap.xml" and "https://{domain}/sitemap_index.xml".
struct SitemapCandidates {
  std::vector<std::string> urls;
  bool has_directive = false;  // robots.txt gave at least one non-empty Sitemap value
};
SitemapCandidates coach_sitemap_candidates(std::string_view domain,
                                           const std::optional<std::string>& given,
                                           const std::optional<std::string>& robots);

// True when a fetched body is taken for a sitemap: it holds "<url", "<sitemap" or "<loc>" in
// exactly these letters.
bool looks_like_sitemap(std::string_view body);

// Reads a sitemap body: `has_lastmod` when "<lastmod>" appears in any case; `urls` the trimmed,
// non-empty texts between "<loc>" and "</loc>" (any case, on one line, entities left as they
// are), in document order; `topic_clusters` the most frequent lower-cased first path segments of
// the URLs that parse as absolute URLs (a segment shorter than 3 bytes or ending in ".html" or
// ".xml", in any case, is not counted), most frequent first, segments first seen first among
// equal counts, at most k_max_topic_clusters.
ParsedCoachSitemap parse_coach_sitemap(std::string_view body);

// Finds and reads the sitemap of `domain` (cleaned by the coach's rule) with the general client:
// robots.txt first, then the candidates one after another until one answers 2xx with a body that
// looks like a sitemap. Never fails: a failed request only passes over that candidate.
CoachSitemap discover_coach_sitemap(const core::HttpClient& http, std::string_view domain,
                                    const std::optional<std::string>& sitemap);

}  // namespace kestrune::coach
