// The check of one page a sitemap lists: which issue codes apply to it. The check never fails;
// every problem becomes an issue code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fetch.hpp"
#include "core/url.hpp"
#include "sitemap/parse.hpp"

namespace kestrune::sitemap {

struct PageCheck {
  std::string url;                       // as the sitemap listed it
  std::optional<std::string> lastmod;    // as the sitemap listed it
  std::optional<std::uint16_t> status;   // of the answer kept; none when not fetched or failed
  std::optional<std::string> final_url;  // set only when a redirect was followed
  std::optional<std::string> canonical;  // the absolute canonical URL the page declares
  std::vector<std::string> issues;       // codes in the order found; empty: healthy
  bool checked = false;                  // the check went on to fetch the page
};

// Fetches one page through the guarded fetch; throws on failure like core::fetch_page.
using PageFetcher = std::function<core::FetchedPage(std::string_view url)>;

// The waits between fetch attempts: an attempt that fails or answers 500 or above is repeated
// after each delay in turn. Production waits 2 s and then 6 s; tests pass shorter ones.
struct RetryDelays {
  std::vector<std::chrono::milliseconds> delays{std::chrono::seconds(2), std::chrono::seconds(6)};
};

// Checks `url` for the site `domain` (normalised): "invalid_url" or "off_site" end the check;
// "robots_blocked" does not; with `fetch` unset the check ends there (not `checked`). Otherwise
// the page is fetched with retries and judged: "fetch_failed", "redirect", "http_{status}" (ends
// it), "noindex", "canonical_elsewhere". Never throws.
PageCheck check_sitemap_page(const std::string& url, const std::string& domain,
                             const std::optional<std::string>& lastmod, const RobotsRules& robots,
                             bool fetch, const PageFetcher& fetcher,
                             const RetryDelays& retry = RetryDelays{});

// The meta or link tags (kind "meta" or "link", any case) before the first exact "</head>" (the
// whole body without one), in document order, as slices of `body`.
std::vector<std::string_view> head_tags(std::string_view body, std::string_view kind);

// True when the x-robots-tag value (when present), else a robots or googlebot meta tag of the
// head, holds the piece "noindex" or "none" (split at "," and " ").
bool has_noindex(std::string_view body, const std::optional<std::string>& x_robots_tag);

// The href of the first link tag of the head whose rel holds "canonical", resolved against
// `base`; none when there is no such tag, it has no href, or the href does not resolve.
std::optional<std::string> canonical_href(std::string_view body, const core::Url& base);

}  // namespace kestrune::sitemap
