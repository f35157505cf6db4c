// The links to a site found on a listing page: which links of the page point to the site or one
// of its subdomains, of which kind, with which anchor text, and whether one of them points at the
// page the listing should promote. The page is scanned as text with a few fixed patterns (no HTML
// parser, no script run); every pattern runs in linear time, so no page can make a scan blow up.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/url.hpp"

namespace kestrune::backlinks {

// One link to the site found on a listing page.
struct FoundLink {
  std::string url;     // absolute http(s) URL without fragment, in serialized form
  std::string rel;     // "dofollow", "nofollow", "sponsored" or "ugc"
  std::string anchor;  // at most k_max_anchor_chars characters; may be empty

  friend bool operator==(const FoundLink&, const FoundLink&) = default;
};

// At most this many distinct links are kept per page.
inline constexpr std::size_t k_max_found_links = 50;
// Anchor texts are cut to this many characters (Unicode scalar values).
inline constexpr std::size_t k_max_anchor_chars = 200;

// The links of `html` (the page that answered at `base`, after redirects) whose host, put through
// normalize_domain, is `domain` or ends with "." followed by it. In the order in which each URL
// first occurs; a later occurrence of a known URL upgrades it to "dofollow" when it is one and
// fills an empty anchor, also after the cap of k_max_found_links. A robots meta tag whose content
// holds "nofollow" makes every link "nofollow". Never fails.
std::vector<FoundLink> extract_links(std::string_view html, const core::Url& base,
                                     std::string_view domain);

// Whether one of `links` points at the page `target` (compared by url_key). None when `target` is
// none or has no key.
std::optional<bool> target_linked(const std::vector<FoundLink>& links,
                                  const std::optional<std::string>& target);

}  // namespace kestrune::backlinks
