#include "backlinks/links.hpp"

#include <re2/re2.h>

#include "core/html.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestrune::backlinks {

namespace {

// RE2's \s is ASCII only; the pages are read with Unicode white space.
const std::string& ws() {
  static const std::string text = core::k_re2_white_space_class;
  return text;
}

// Any tag; used to strip tags from anchor text.
const RE2& tag_regex() {
  static const RE2 re("(?s)<[^>]*>");  // compiled once, thread-safe, then shared
  return re;
}

// The patterns of the page scan. The attribute pattern lives with html_attr.
struct LinkScanRegexes {
  RE2 meta;    // one meta tag
  RE2 anchor;  // group 1 the opening tag, group 2 the inner HTML up to the first closing tag
  // Helpers that keep the scan linear: a closing tag of an a element, and the opening tag alone
  // (what `anchor` matches once no closing tag follows).
  RE2 closing;
  RE2 opening;
};

const LinkScanRegexes& link_scan_regexes() {
  static const LinkScanRegexes regexes{
      RE2("(?is)<meta" + ws() + "[^>]*>"),
      RE2("(?is)(<a" + ws() + "[^>]*>)(?:(.*?)</a" + ws() + "*>)?"),
      RE2("(?is)</a" + ws() + "*>"),
      RE2("(?is)(<a" + ws() + "[^>]*>)"),
  };
  return regexes;
}

std::string_view piece(const re2::StringPiece& p) { return {p.data(), p.size()}; }
re2::StringPiece as_piece(std::string_view s) { return re2::StringPiece(s.data(), s.size()); }

// Byte offset just past a match inside `text`.
std::size_t end_of(const re2::StringPiece& match, std::string_view text) {
  return static_cast<std::size_t>(match.data() - text.data()) + match.size();
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  out.append(text, pos);
  text = std::move(out);
}

// True when a robots meta tag anywhere in the page asks not to follow its links.
bool page_is_nofollow(std::string_view html) {
  const RE2& re = link_scan_regexes().meta;
  re2::StringPiece match;
  std::size_t pos = 0;
  while (re.Match(as_piece(html), pos, html.size(), RE2::UNANCHORED, &match, 1)) {
    pos = end_of(match, html);
    const auto name = core::html_attr(piece(match), "name");
    if (!name || !core::ascii_iequals(*name, "robots")) continue;
    const auto content = core::html_attr(piece(match), "content");
    if (!content) continue;
    if (core::ascii_lower(*content).find("nofollow") != std::string::npos) return true;
  }
  return false;
}

// The kind of a link from the rel attribute of its opening tag.
std::string link_kind(std::string_view opening_tag) {
  const std::string rel = core::ascii_lower(core::html_attr(opening_tag, "rel").value_or(""));
  const auto tokens = core::split_white_space(rel);
  for (const auto token : tokens) {
    if (token == "nofollow") return "nofollow";
  }
  for (const auto token : tokens) {
    if (token == "sponsored" || token == "ugc") return std::string(token);
  }
  return "dofollow";
}

// The anchor text of a link from the inner HTML of its element: the text without tags, "&amp;"
// and "&nbsp;" decoded, white space folded; else the first alt attribute (an image link).
std::string anchor_text(std::string_view inner) {
  std::string text(inner);
  RE2::GlobalReplace(&text, tag_regex(), " ");
  replace_all(text, "&amp;", "&");
  replace_all(text, "&nbsp;", " ");
  std::string folded;
  for (const auto word : core::split_white_space(text)) {
    if (!folded.empty()) folded += ' ';
    folded += word;
  }
  if (folded.empty()) folded = core::html_attr(inner, "alt").value_or("");
  return std::string(core::take_chars(folded, k_max_anchor_chars));
}

// True when the host of `url` is `domain` or a subdomain of it (after normalize_domain).
bool on_domain(const core::Url& url, std::string_view domain) {
  if (url.hostname().empty()) return false;
  return core::is_domain_or_subdomain(core::normalize_domain(url.hostname()), domain);
}

// Start of the last closing tag of an a element in `html`, or none.
std::optional<std::size_t> last_closing_tag(std::string_view html) {
  const RE2& re = link_scan_regexes().closing;
  re2::StringPiece match;
  std::optional<std::size_t> last;
  std::size_t pos = 0;
  while (re.Match(as_piece(html), pos, html.size(), RE2::UNANCHORED, &match, 1)) {
    last = static_cast<std::size_t>(match.data() - html.data());
    pos = end_of(match, html);
  }
  return last;
}

void merge_link(std::vector<FoundLink>& links, std::string url, std::string kind,
                std::string anchor) {
  for (auto& link : links) {
    if (link.url != url) continue;
    if (kind == "dofollow") link.rel = "dofollow";
    if (link.anchor.empty()) link.anchor = std::move(anchor);
    return;
  }
  if (links.size() >= k_max_found_links) return;
  links.push_back(FoundLink{std::move(url), std::move(kind), std::move(anchor)});
}

}  // namespace

std::vector<FoundLink> extract_links(std::string_view html, const core::Url& base,
                                     std::string_view domain) {
  // The patterns read UTF-8; a byte that is not part of a valid sequence would stop them.
  std::string repaired;
  if (!core::is_valid_utf8(html)) {
    repaired = core::to_valid_utf8(html);
    html = repaired;
  }

  const bool nofollow_page = page_is_nofollow(html);
  const auto& regexes = link_scan_regexes();

  // Looking for the closing tag of an element with no closing tag after it scans the rest of the
  // page; done for every link on a page of unclosed elements, that is quadratic. Past the start of
  // the last closing tag none can follow, so the opening tag alone gives the same matches.
  const auto last_close = last_closing_tag(html);

  std::vector<FoundLink> links;
  re2::StringPiece groups[3];
  std::size_t pos = 0;
  while (pos < html.size()) {
    const bool closing_follows = last_close && pos <= *last_close;
    if (closing_follows) {
      if (!regexes.anchor.Match(as_piece(html), pos, html.size(), RE2::UNANCHORED, groups, 3))
        break;
    } else {
      if (!regexes.opening.Match(as_piece(html), pos, html.size(), RE2::UNANCHORED, groups, 2))
        break;
      groups[2] = re2::StringPiece();
    }
    pos = end_of(groups[0], html);
    const std::string_view opening = piece(groups[1]);

    const auto href = core::html_attr(opening, "href");
    if (!href) continue;
    auto url = core::Url::parse(core::trim_ws(*href), &base);
    if (!url) continue;
    if (url->scheme() != "http" && url->scheme() != "https") continue;
    if (!on_domain(*url, domain)) continue;

    std::string kind = nofollow_page ? std::string("nofollow") : link_kind(opening);
    std::string anchor = groups[2].data() != nullptr ? anchor_text(piece(groups[2])) : "";
    url->set_fragment(std::nullopt);
    merge_link(links, url->href(), std::move(kind), std::move(anchor));
  }
  return links;
}

std::optional<bool> target_linked(const std::vector<FoundLink>& links,
                                  const std::optional<std::string>& target) {
  if (!target) return std::nullopt;
  const auto target_key = core::url_key(*target);
  if (!target_key) return std::nullopt;
  for (const auto& link : links) {
    if (core::url_key(link.url) == target_key) return true;
  }
  return false;
}

}  // namespace kestrune::backlinks
