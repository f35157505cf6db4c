/*
 * Works out where a domain's sitemap lives and reads it. The candidate list comes from a
 * caller-given URL, then the Sitemap lines of robots.txt, then two fixed paths. Each candidate is
 * fetched in that order, and the first 2xx body with sitemap markers is parsed. Parsing collects
 * the loc values and a lastmod flag, then ranks the first path segments of those URLs into topic
 * clusters.
 */
#include "coach/sitemap.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <unordered_map>

#include "core/fetch.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"

namespace kestrune::coach {

namespace {

re2::StringPiece piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

void add_candidate(std::vector<std::string>& urls, std::string url) {
  if (std::find(urls.begin(), urls.end(), url) == urls.end()) urls.push_back(std::move(url));
}

// The segment a URL counts for among the topic clusters, or empty.
std::string cluster_segment(std::string_view url_text) {
  const std::optional<core::Url> url = core::Url::parse(url_text);
  if (!url) return {};
  std::string_view path = url->pathname();
  std::string_view first;
  // Empty segments are skipped: for "/blog/post" the first piece before "/" is empty, so the rest
  // "blog/post" is searched again, giving "blog". "//blog" gives "blog" the same way.
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    first = path.substr(0, slash);
    if (!first.empty()) break;
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
  }
  if (first.empty()) return {};
  std::string segment = core::unicode_lower(first);
  // The length is counted in bytes after lower-casing, so "v1" and "en" are dropped.
  if (segment.size() < 3) return {};
  const std::size_t dot = segment.rfind('.');
  // Only the text after the last dot counts: "index.html" and "feed.XML" are dropped, while "v1.2"
  // is kept.
  if (dot != std::string::npos && dot != 0 && segment != "..") {
    const std::string_view extension = std::string_view(segment).substr(dot + 1);
    if (core::ascii_iequals(extension, "html") || core::ascii_iequals(extension, "xml")) return {};
  }
  return segment;
}

std::vector<std::string> topic_clusters(const std::vector<std::string>& urls) {
  std::vector<std::string> order;  // segments in the order first seen
  std::unordered_map<std::string, std::size_t> counts;
  for (const auto& url : urls) {
    std::string segment = cluster_segment(url);
    if (segment.empty()) continue;
    // Only a segment's first sighting adds it to `order`; later ones just raise its count.
    if (counts[segment]++ == 0) order.push_back(std::move(segment));
  }
  // The sort is stable, so segments with equal counts keep their first-seen order. Example: "a"×2,
  // "b"×3, "c"×2 gives b, a, c.
  std::stable_sort(order.begin(), order.end(), [&](const std::string& a, const std::string& b) {
    return counts[a] > counts[b];
  });
  if (order.size() > k_max_topic_clusters) order.resize(k_max_topic_clusters);
  return order;
}

}  // namespace

SitemapCandidates coach_sitemap_candidates(std::string_view domain,
                                           const std::optional<std::string>& given,
                                           const std::optional<std::string>& robots) {
  SitemapCandidates out;
  if (given) {
    const std::string valid = core::to_valid_utf8(*given);
    const std::string_view trimmed = core::trim_ws(valid);
    // The list is still empty here, so no duplicate check is needed.
    if (!trimmed.empty()) out.urls.emplace_back(trimmed);
  }
  if (robots) {
    const std::string text = core::to_valid_utf8(*robots);
    std::size_t taken = 0;
    std::string_view rest = text;
    // `taken` counts only the URLs that were actually added. Once 20 new ones are in, the lines
    // left in the file are not read at all.
    while (!rest.empty() && taken < k_max_robots_sitemaps) {
      const std::size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      // A last line without a line feed is still read, and then `rest` becomes empty.
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      line = core::trim_ws(line);
      constexpr std::string_view k_prefix = "sitemap:";
      if (line.size() < k_prefix.size() ||
          !core::ascii_iequals(line.substr(0, k_prefix.size()), k_prefix)) {
        continue;
      }
      const std::string_view value = core::trim_ws(line.substr(k_prefix.size()));
      if (value.empty()) continue;
      // A directive is recorded even when its value repeats an earlier candidate or the cap has
      // already been counted.
      out.has_directive = true;
      const std::size_t before = out.urls.size();
      add_candidate(out.urls, std::string(value));
      if (out.urls.size() > before) ++taken;
    }
  }
  add_candidate(out.urls, fmt::format("https://{}/sitemap.xml", domain));
  add_candidate(out.urls, fmt::format("https://{}/sitemap_index.xml", domain));
  return out;
}

bool looks_like_sitemap(std::string_view body) {
  // These checks are case-sensitive substring searches, so "<urlset" matches through "<url".
  return body.find("<url") != std::string_view::npos ||
         body.find("<sitemap") != std::string_view::npos ||
         body.find("<loc>") != std::string_view::npos;
}

ParsedCoachSitemap parse_coach_sitemap(std::string_view body) {
  if (!core::is_valid_utf8(body)) return parse_coach_sitemap(core::to_valid_utf8(body));
  static const RE2 lastmod_pattern("(?i)<lastmod>");
  static const RE2 loc_pattern("(?i)<loc>(.*?)</loc>");

  ParsedCoachSitemap out;
  // The lastmod flag is set by a tag anywhere in the body, not only inside a url entry.
  out.has_lastmod = RE2::PartialMatch(piece(body), lastmod_pattern);
  re2::StringPiece input = piece(body);
  re2::StringPiece loc;
  // FindAndConsume moves `input` past each match. The non-greedy group takes one loc pair at a
  // time, and RE2's "." does not cross a line feed.
  while (RE2::FindAndConsume(&input, loc_pattern, &loc)) {
    const std::string_view trimmed = core::trim_ws(std::string_view(loc.data(), loc.size()));
    if (!trimmed.empty()) out.urls.emplace_back(trimmed);
  }
  out.topic_clusters = topic_clusters(out.urls);
  return out;
}

CoachSitemap discover_coach_sitemap(const core::HttpClient& http, std::string_view domain,
                                    const std::optional<std::string>& sitemap) {
  std::optional<std::string> robots;
  try {
    core::HttpResponse response =
        core::get_report_page(http, fmt::format("https://{}/robots.txt", domain));
    // A non-2xx answer or a body read error leaves `robots` empty, just like an exception does.
    if (core::is_success(response.status) && !response.body_error)
      robots = core::to_valid_utf8(response.body);
  } catch (const std::exception&) {
    // No robots.txt: no directive, the other candidates are still tried.
  }
  const SitemapCandidates candidates = coach_sitemap_candidates(domain, sitemap, robots);

  CoachSitemap out;
  out.has_directive = candidates.has_directive;
  // Candidates are fetched strictly in list order, and the loop stops at the first accepted one,
  // so later candidates are never requested.
  for (const std::string& candidate : candidates.urls) {
    std::string body;
    try {
      core::HttpResponse response = core::get_report_page(http, candidate);
      if (!core::is_success(response.status) || response.body_error) continue;
      body = core::to_valid_utf8(response.body);
    } catch (const std::exception&) {
      continue;
    }
    // A 2xx body without any sitemap marker is passed over, and the next candidate is tried.
    if (!looks_like_sitemap(body)) continue;
    ParsedCoachSitemap parsed = parse_coach_sitemap(body);
    out.found = true;
    // The sitemap URL and its parsed results are all filled together and only here, so `found`
    // false leaves every one of them empty.
    out.sitemap_url = candidate;
    out.urls = std::move(parsed.urls);
    out.topic_clusters = std::move(parsed.topic_clusters);
    out.has_lastmod = parsed.has_lastmod;
    break;
  }
  return out;
}

}  // namespace kestrune::coach
