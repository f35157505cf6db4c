/*
 * Drives extract_links, which finds the links in a page's HTML that point at a domain or its
 * subdomains, resolving each href against the page URL. It also drives target_linked, which checks
 * those links against a target page. The extract and link helpers parse the base URL and build
 * pages from anchor lines. The case table covers page-level robots nofollow, rel precedence, host
 * matching, href resolution and serialization, merging of repeated URLs, the 50-link cap and
 * anchor text cleanup.
 */
#include "backlinks/links.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrune::backlinks {

// Failure messages show the links, not their bytes.
static void PrintTo(const FoundLink& l, std::ostream* os) {
  *os << "{" << l.url << ", " << l.rel << ", \"" << l.anchor << "\"}";
}

namespace {

constexpr const char* k_directory_page = "https://dir.example.org/listing/42";
constexpr const char* k_site_page = "https://www.example.com/about";

// Parses the base page URL and extracts the links to `domain` from `html`. By default the page is
// a directory listing on another host.
std::vector<FoundLink> extract(const std::string& html, const char* base = k_directory_page,
                               const char* domain = "example.com") {
  const auto url = core::Url::parse(base);
  EXPECT_TRUE(url.has_value()) << base;
  return extract_links(html, *url, domain);
}

// `attrs` is appended raw after the href, so it must start with a space.
std::string link(const std::string& href, const std::string& text = "x",
                 const std::string& attrs = "") {
  return "<a href=\"" + href + "\"" + attrs + ">" + text + "</a>\n";
}

TEST(ExtractLinks, EdgeCases) {
  const std::string sponsored_link = link("https://example.com/", "Site", " rel=\"sponsored\"");
  // 60 distinct nofollow links with empty anchors, then two repeats. p3 without rel upgrades to
  // dofollow, while p7 with ugc keeps nofollow but fills its empty anchor.
  const std::string sixty = [] {
    std::string page;
    for (int i = 0; i < 60; ++i) {
      page += link("https://example.com/p" + std::to_string(i), "", " rel=nofollow");
    }
    // Past the cap, known URLs still upgrade and fill their empty anchor; new ones are dropped.
    page += link("https://example.com/p3", "Third");
    page += link("https://example.com/p7", "Seventh", " rel=ugc");
    return page;
  }();
  // Only the first 50 URLs survive, in order of first appearance.
  const std::vector<FoundLink> sixty_expected = [] {
    std::vector<FoundLink> out;
    for (int i = 0; i < 50; ++i) {
      out.push_back({"https://example.com/p" + std::to_string(i), "nofollow", ""});
    }
    out[3] = {"https://example.com/p3", "dofollow", "Third"};
    out[7] = {"https://example.com/p7", "nofollow", "Seventh"};
    return out;
  }();
  std::string long_anchor;
  // 500 two-byte characters make 1000 bytes, so cut to 200 characters the anchor keeps its first
  // 400 bytes.
  for (int i = 0; i < 500; ++i) long_anchor += "\u00E9";  // two bytes each

  // Rel tokens are split on white space only and matched without case. nofollow wins over any
  // other token; otherwise the first of sponsored or ugc decides, as /3 and /4 show. A
  // comma-joined value, noopener alone, an empty rel and near-miss words all give dofollow.
  const struct {
    const char* name;
    std::string html;
    // Root-relative hrefs resolve against `base`. On the site's own page they stay in the domain;
    // on the directory page they point at the directory host and are dropped.
    const char* base;
    // Links come in order of first appearance. Repeats of a URL, fragments ignored, merge into one
    // entry, with a later dofollow upgrading the kind and filling an empty anchor.
    std::vector<FoundLink> expected;
  } cases[] = {
      // Page-level nofollow: a robots meta tag anywhere, name and content in any case.
      {"robots meta after the body",
       sponsored_link + "<body></body><META NAME=\"ROBOTS\" CONTENT=\"NoIndex, NoFollow\">",
       k_directory_page,
       {{"https://example.com/", "nofollow", "Site"}}},
      {"robots meta content none is not nofollow",
       "<meta name=robots content=none>" + sponsored_link,
       k_directory_page,
       {{"https://example.com/", "sponsored", "Site"}}},
      {"a meta tag for one crawler does not count",
       "<meta name=googlebot content=nofollow>" + link("https://example.com/a"),
       k_directory_page,
       {{"https://example.com/a", "dofollow", "x"}}},
      {"robots name with white space around does not count",
       "<meta name=\" robots\" content=nofollow>" + link("https://example.com/a"),
       k_directory_page,
       {{"https://example.com/a", "dofollow", "x"}}},
      // Kinds from rel.
      {"rel precedence",
       link("https://example.com/1", "a", " rel=\"Nofollow Noopener\"") +
           link("https://example.com/2", "b", " rel=\"nofollow,noopener\"") +
           link("https://example.com/3", "c", " rel=\"sponsored ugc\"") +
           link("https://example.com/4", "d", " rel=\"noopener ugc sponsored\"") +
           link("https://example.com/5", "e", " rel=\"sponsored  noopener\tNOFOLLOW\"") +
           link("https://example.com/6", "f", " rel=\"noopener\"") +
           link("https://example.com/7", "g", " rel=\"\"") + link("https://example.com/8", "h") +
           link("https://example.com/9", "i", " rel=\"ugc-ish sponsoredx\""),
       k_directory_page,
       {{"https://example.com/1", "nofollow", "a"},
        {"https://example.com/2", "dofollow", "b"},
        {"https://example.com/3", "sponsored", "c"},
        {"https://example.com/4", "ugc", "d"},
        {"https://example.com/5", "nofollow", "e"},
        {"https://example.com/6", "dofollow", "f"},
        {"https://example.com/7", "dofollow", "g"},
        {"https://example.com/8", "dofollow", "h"},
        {"https://example.com/9", "dofollow", "i"}}},
      // Which hosts count.
      {"the domain and its subdomains, nothing else",
       link("https://example.com/a") + link("https://WWW.Example.COM/b") +
           link("https://a.b.example.com/c") + link("https://www.shop.example.com/d") +
           link("https://badexample.com/e") + link("https://example.com.evil.net/f") +
           link("https://example.org/g") + link("https://xexample.com/h"),
       k_directory_page,
       {{"https://example.com/a", "dofollow", "x"},
        {"https://www.example.com/b", "dofollow", "x"},
        {"https://a.b.example.com/c", "dofollow", "x"},
        {"https://www.shop.example.com/d", "dofollow", "x"}}},
      {"root-relative href on a page of the site",
       link("/pricing"),
       k_site_page,
       {{"https://www.example.com/pricing", "dofollow", "x"}}},
      {"root-relative href on a directory page resolves to the directory",
       link("/pricing"),
       k_directory_page,
       {}},
      {"scheme-relative href to a subdomain takes the page's scheme",
       link("//blog.example.com/post"),
       k_directory_page,
       {{"https://blog.example.com/post", "dofollow", "x"}}},
      {"other schemes never give a link",
       link("mailto:hi@example.com") + link("tel:+123") + link("javascript:void(0)") +
           link("ftp://example.com/file") + link("#top"),
       k_directory_page,
       {}},
      {"a bare fragment or an empty href is the page itself",
       link("#top", "top") + link("", "self") + link("  \u00A0/x\n ", "spaced"),
       k_site_page,
       {{"https://www.example.com/about", "dofollow", "top"},
        {"https://www.example.com/x", "dofollow", "spaced"}}},
      {"serialized form: lower-case host, default port dropped, empty path",
       link("HTTPS://Example.COM:443") + link("http://example.com:8080/a b"),
       k_directory_page,
       {{"https://example.com/", "dofollow", "x"},
        {"http://example.com:8080/a%20b", "dofollow", "x"}}},
      {"href with &amp; decoded; no href, no link",
       link("https://example.com/?a=1&amp;b=2") + "<a name=\"x\">no href</a>",
       k_directory_page,
       {{"https://example.com/?a=1&b=2", "dofollow", "x"}}},
      {"opening tags in capitals and with other white space",
       "<A\nHREF='https://example.com/u'>Up</A >" +
           std::string("<a\u00A0href=https://example.com/v>nbsp</a>"),
       k_directory_page,
       {{"https://example.com/u", "dofollow", "Up"},
        {"https://example.com/v", "dofollow", "nbsp"}}},
      // Merging.
      {"a later dofollow occurrence upgrades and fills the empty anchor",
       link("https://example.com/m", "", " rel=nofollow") + link("https://example.com/m", "Text") +
           link("https://example.com/m", "Later", " rel=ugc"),
       k_directory_page,
       {{"https://example.com/m", "dofollow", "Text"}}},
      {"a later non-dofollow occurrence keeps the kind",
       link("https://example.com/m", "First", " rel=ugc") +
           link("https://example.com/m", "Second", " rel=nofollow"),
       k_directory_page,
       {{"https://example.com/m", "ugc", "First"}}},
      {"links differing in their fragment are one",
       link("https://example.com/f#one", "") + link("https://example.com/f#two", "Two"),
       k_directory_page,
       {{"https://example.com/f", "dofollow", "Two"}}},
      {"the cap of 50, with later upgrades", sixty, k_directory_page, sixty_expected},
      // Anchor texts.
      {"entities and white space in the anchor",
       link("https://example.com/1", "Tools&nbsp;&amp;&nbsp;Tips") +
           link("https://example.com/2", "&lt;b&gt; a&amp;nbsp;b") +
           link("https://example.com/3", "<b>Best</b>tools\n\t <i>here</i> ") +
           link("https://example.com/4", "\u3000wide\u2003space\u00A0"),
       k_directory_page,
       {{"https://example.com/1", "dofollow", "Tools & Tips"},
        {"https://example.com/2", "dofollow", "&lt;b&gt; a b"},
        {"https://example.com/3", "dofollow", "Best tools here"},
        {"https://example.com/4", "dofollow", "wide space"}}},
      {"an image link takes its alt, unfolded, &amp; decoded",
       link("https://example.com/1", "<img src=l.png alt=\"Logo  &amp; co\">") +
           link("https://example.com/2", " <img src=l.png> ") +
           link("https://example.com/3", "<img alt=''>"),
       k_directory_page,
       {{"https://example.com/1", "dofollow", "Logo  & co"},
        {"https://example.com/2", "dofollow", ""},
        {"https://example.com/3", "dofollow", ""}}},
      {"an unclosed anchor swallows the later one",
       "<a href=\"https://example.com/open\">Open <a href=\"https://example.com/later\">L</a>",
       k_directory_page,
       {{"https://example.com/open", "dofollow", "Open L"}}},
      {"no closing tag after: empty anchor and no alt lookup",
       link("https://example.com/a", "A") +
           "<a href=\"https://example.com/b\"><img alt=\"B\"> <a href=\"https://example.com/c\">C",
       k_directory_page,
       {{"https://example.com/a", "dofollow", "A"},
        {"https://example.com/b", "dofollow", ""},
        {"https://example.com/c", "dofollow", ""}}},
      {"anchor cut to 200 characters, not bytes",
       link("https://example.com/long", long_anchor),
       k_directory_page,
       {{"https://example.com/long", "dofollow", long_anchor.substr(0, 400)}}},
      {"invalid UTF-8 reads as replacement characters",
       link("https://example.com/bad", "Caf\xE9 bar"),
       k_directory_page,
       {{"https://example.com/bad", "dofollow", "Caf\uFFFD bar"}}},
  };
  // Host matching is on label boundaries, so badexample.com and example.com.evil.net are refused.
  // hrefs are serialized with a lower-case host, no default port, "/" for an empty path and spaces
  // percent-encoded.
  for (const auto& c : cases) {
    EXPECT_EQ(extract(c.html, c.base), c.expected) << c.name;
  }
}

// Neither an empty page nor a stray closing tag with an unfinished "<a" yields a link.
TEST(ExtractLinks, EmptyPageAndPageWithoutLinks) {
  EXPECT_TRUE(extract("").empty());
  EXPECT_TRUE(extract("<p>no links</a> <a").empty());
}

// Target and links are compared by host, with www and case dropped, and by path, with trailing
// slashes trimmed; scheme, query and fragment are ignored. So the pricing target matches the http
// link with its query, while the root, another subdomain or an empty link list gives false.
TEST(TargetLinked, ComparesByHostAndPath) {
  const std::vector<FoundLink> links = {
      {"https://example.com/blog", "dofollow", "b"},
      {"http://example.com/pricing?plan=pro#x", "nofollow", "p"},
  };
  const struct {
    std::optional<std::string> target;
    std::vector<FoundLink> links;
    std::optional<bool> expected;
  } cases[] = {
      {std::nullopt, links, std::nullopt},
      {"not a url", links, std::nullopt},
      {"mailto:owner@example.com", links, std::nullopt},  // no host, no key
      {"https://WWW.Example.com/pricing/", links, true},
      {" https://example.com/blog// ", links, true},
      {"https://example.com/", links, false},
      {"https://shop.example.com/pricing", links, false},
      {"https://example.com/pricing", {}, false},
  };
  // A missing target, text that is not a URL, or a URL with no host answers nullopt instead of
  // false.
  for (const auto& c : cases) {
    EXPECT_EQ(target_linked(c.links, c.target), c.expected) << c.target.value_or("(none)");
  }
}

}  // namespace
}  // namespace kestrune::backlinks
