/*
 * Checks one sitemap URL and reads the robots and canonical signals in a page's head.
 * check_sitemap_page first tests the URL itself (parsable, on the site's domain, allowed by
 * robots.txt). Only when asked to fetch does it get the page through the given fetcher, with
 * retries, and record status, redirect, noindex and canonical issues as short codes in order.
 * head_tags finds meta or link tags with one shared regex, and has_noindex and canonical_href read
 * their attributes.
 */
#include "sitemap/page_check.hpp"

#include <re2/re2.h>

#include <thread>

#include "core/html.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestrune::sitemap {

namespace {

const RE2& head_tag_regex() {
  // The \b stops a name such as "metadata" from matching as meta.
  static const RE2 pattern("(?is)<(meta|link)\\b[^>]*>");  // compiled once, then shared
  return pattern;
}

// True when the ASCII-lower-cased `value`, split at "," and " ", holds "noindex" or "none".
bool says_noindex(std::string_view value) {
  const std::string lower = core::ascii_lower(value);
  std::size_t start = 0;
  for (;;) {
    // Splitting at both comma and space turns "index, none" into "index", "" and "none"; the empty
    // part never matches, and "none" returns true.
    const std::size_t end = lower.find_first_of(", ", start);
    const std::string_view part = std::string_view(lower).substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    if (part == "noindex" || part == "none") return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

std::optional<core::FetchedPage> try_fetch(const PageFetcher& fetcher, const std::string& url) {
  try {
    return fetcher(url);
  } catch (...) {
    return std::nullopt;  // every failure of the fetch counts the same
  }
}

}  // namespace

std::vector<std::string_view> head_tags(std::string_view body, std::string_view kind) {
  // The search stops at the first lower-case "</head>"; the find is case-sensitive, and a page
  // without it is searched whole.
  if (const auto end = body.find("</head>"); end != std::string_view::npos) {
    body = body.substr(0, end);
  }
  std::vector<std::string_view> out;
  re2::StringPiece input(body.data(), body.size());
  re2::StringPiece groups[2];
  const RE2& re = head_tag_regex();
  while (re.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) {
    if (core::ascii_iequals(std::string_view(groups[1].data(), groups[1].size()), kind)) {
      out.emplace_back(groups[0].data(), groups[0].size());
    }
    // Dropping the input up to the end of the match moves past that tag, so each tag is seen once;
    // the returned views point into body.
    input.remove_prefix(static_cast<std::size_t>(groups[0].data() - input.data()) +
                        groups[0].size());
  }
  return out;
}

bool has_noindex(std::string_view body, const std::optional<std::string>& x_robots_tag) {
  if (x_robots_tag && says_noindex(*x_robots_tag)) return true;
  for (const auto tag : head_tags(body, "meta")) {
    const auto name = core::html_attr(tag, "name");
    if (!name) continue;
    const std::string lower = core::ascii_lower(*name);
    if (lower != "robots" && lower != "googlebot") continue;
    const auto content = core::html_attr(tag, "content");
    if (content && says_noindex(*content)) return true;
  }
  return false;
}

std::optional<std::string> canonical_href(std::string_view body, const core::Url& base) {
  for (const auto tag : head_tags(body, "link")) {
    const auto rel = core::html_attr(tag, "rel");
    if (!rel) continue;
    const std::string lower = core::ascii_lower(*rel);
    bool canonical = false;
    for (const auto part : core::split_white_space(lower))
      canonical = canonical || part == "canonical";
    if (!canonical) continue;
    const auto href = core::html_attr(tag, "href");
    // The first canonical link decides: a missing or unresolvable href gives no canonical, and
    // later canonical links are not read.
    if (!href) return std::nullopt;
    const auto resolved = core::Url::parse(core::trim_ws(*href), &base);
    if (!resolved) return std::nullopt;
    return resolved->href();
  }
  return std::nullopt;
}

PageCheck check_sitemap_page(const std::string& url, const std::string& domain,
                             const std::optional<std::string>& lastmod, const RobotsRules& robots,
                             bool fetch, const PageFetcher& fetcher, const RetryDelays& retry) {
  PageCheck check;
  check.url = url;
  check.lastmod = lastmod;
  const auto parsed = core::Url::parse(url);
  if (!parsed) {
    check.issues.emplace_back("invalid_url");
    return check;
  }
  if (parsed->hostname().empty() || core::normalize_domain(parsed->hostname()) != domain) {
    check.issues.emplace_back("off_site");
    return check;
  }
  // A robots block is recorded but does not stop the fetch.
  if (robots_disallows(robots.rules, robots_path(*parsed))) {
    check.issues.emplace_back("robots_blocked");
  }
  if (!fetch) return check;

  check.checked = true;
  auto page = try_fetch(fetcher, url);
  // One try plus one per delay: no answer, or a status of 500 or above, sleeps and tries again.
  // With two delays there are at most three fetches, and the last answer is kept even if it is
  // still 5xx.
  for (const auto delay : retry.delays) {
    if (page && page->status < 500) break;
    std::this_thread::sleep_for(delay);
    page = try_fetch(fetcher, url);
  }
  if (!page) {
    check.issues.emplace_back("fetch_failed");
    return check;
  }
  check.status = page->status;
  if (page->redirects > 0) {
    check.issues.emplace_back("redirect");
    check.final_url = page->final_url.href();
  }
  // A 4xx, or a 5xx left after the retries, adds a code such as "http_404" and skips the body
  // checks.
  if (page->status >= 400) {
    check.issues.push_back("http_" + std::to_string(page->status));
    return check;
  }
  if (has_noindex(page->body, page->x_robots_tag)) check.issues.emplace_back("noindex");
  // The canonical resolves against the final URL, and both sides are normalized, so a
  // self-canonical adds no issue but is still recorded.
  if (auto canonical = canonical_href(page->body, page->final_url)) {
    if (normalize_page_url(*canonical) != normalize_page_url(page->final_url.href())) {
      check.issues.emplace_back("canonical_elsewhere");
    }
    check.canonical = std::move(canonical);
  }
  return check;
}

}  // namespace kestrune::sitemap
