/*
 * Table-driven tests of the sitemap parsing helpers: robots.txt grouping, robots path matching,
 * sitemap XML entries, XML text unescaping, page URL normalisation and site base URLs. Each row
 * goes through the function under test, and the row's name or input is added to the failure
 * message, so a failing case names itself. The rows pin edge behaviour, so a change to a parsing
 * rule should fail a named row.
 */
#include "sitemap/parse.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/errors.hpp"

namespace kestrune::sitemap {
namespace {

using Rules = std::vector<RobotsRule>;

// Only rules from a group whose agent run includes "*" are kept. Agent lines separated only by
// Sitemap lines form one run, so "*" shares bot's rules. A rule line before any agent is dropped.
// Sitemap values are collected from anywhere in the file, and an empty one is kept as an empty
// string.
TEST(ParseRobotsTxt, CollectsTheGroupsForEveryCrawler) {
  const struct {
    std::string name;
    std::string text;
    Rules rules;
    std::vector<std::string> sitemaps;
  } cases[] = {
      {"capital key", "USER-AGENT: *\nDisallow: /a\n", {{false, "/a"}}, {}},
      {"key without hyphen is unknown", "useragent: *\nDisallow: /a\n", {}, {}},
      {"other agent then star: one group",
       "User-agent: bot\nUser-agent: *\nDisallow: /a\nAllow: /b\n",
       {{false, "/a"}, {true, "/b"}},
       {}},
      {"rule before any agent", "Disallow: /a\nUser-agent: *\nDisallow: /b\n", {{false, "/b"}}, {}},
      {"crawl-delay ends the group",
       "User-agent: *\nDisallow: /a\nCrawl-delay: 5\nUser-agent: bot\nDisallow: /b\n",
       {{false, "/a"}},
       {}},
      {"sitemap line keeps the agent run",
       "User-agent: *\nSitemap: https://x.test/s.xml\nUser-agent: bot\nDisallow: /b\n",
       {{false, "/b"}},
       {"https://x.test/s.xml"}},
      {"blank and comment lines keep the group",
       "User-agent: *\n\n# note\nDisallow: /a   # why\n",
       {{false, "/a"}},
       {}},
      {"empty disallow, empty sitemap", "User-agent: *\nDisallow:\nSitemap:\n", {}, {""}},
      {"CRLF line ends", "User-agent: *\r\nDisallow: /a\r\n", {{false, "/a"}}, {}},
      // A bare "\r" ends a line too; otherwise the whole file is one line and yields nothing.
      {"bare CR line ends",
       "User-agent: *\rDisallow: /a\rAllow: /a/b",
       {{false, "/a"}, {true, "/a/b"}},
       {}},
      // A byte-order mark does not hide the first group's key.
      {"byte-order mark",
       "\xEF\xBB\xBFUser-agent: *\nDisallow: /profile\n",
       {{false, "/profile"}},
       {}},
      {"sitemap anywhere, value with colon",
       "Sitemap: https://x.test/a.xml\nUser-agent: bot\nDisallow: /\nSitemap: http://x.test/b.xml",
       {},
       {"https://x.test/a.xml", "http://x.test/b.xml"}},
      {"empty key resets the agent run",
       "User-agent: bot\n: x\nUser-agent: *\nDisallow: /a\n",
       {{false, "/a"}},
       {}},
  };
  for (const auto& c : cases) {
    const RobotsRules parsed = parse_robots_txt(c.text);
    EXPECT_EQ(parsed.rules, c.rules) << c.name;
    EXPECT_EQ(parsed.sitemaps, c.sitemaps) << c.name;
  }
}

// Among matching rules, the longest pattern decides. Length is counted in pattern bytes, including
// "*" and "$", so "/a*" ties "/ab" at three. An Allow wins any tie, whichever order the rules come
// in. Only "*" and a trailing "$" are special, and "?" and "." match themselves. Matching is
// case-sensitive, and an empty rule list blocks nothing.
TEST(RobotsDisallows, LongestMatchWithAllowWinningTies) {
  const struct {
    Rules rules;
    std::string path;
    bool blocked;
  } cases[] = {
      {{}, "/x", false},
      {{{false, "/"}, {true, "/public"}}, "/public/page", false},
      {{{false, "/"}, {true, "/public"}}, "/private", true},
      {{{false, "/a"}, {true, "/a"}}, "/a/b", false},  // equal length: Allow wins
      {{{true, "/a"}, {false, "/a"}}, "/a/b", false},
      {{{false, "/a*"}, {true, "/ab"}}, "/abc", false},  // both three bytes long
      {{{false, "/*.pdf$"}}, "/docs/x.pdf", true},
      {{{false, "/*.pdf$"}}, "/docs/x.pdf?x=1", false},  // the query is part of the path
      {{{false, "/Private"}}, "/private", false},        // case-sensitive
      {{{false, "/a?b"}}, "/a?b=1", true},               // "?" is literal
      {{{false, "/a?b"}}, "/axb", false},
      {{{false, "/a.b"}}, "/axb", false},  // "." is literal
      {{{false, "*/x"}}, "/a/b/x", true},
      {{{false, "/a$$"}}, "/a", true},
      {{{false, "/a$"}}, "/ab", false},
      {{{false, "/a"}, {false, "/ab"}, {true, "/abc"}}, "/abcd", false},
      {{{false, "/a*b$"}}, "/ab", true},
      {{{false, "/a*b$"}}, "/abxb", true},  // the last piece ends the path
      {{{false, "/a*b$"}}, "/abx", false},
      {{{false, "/ab*b$"}}, "/ab", false},  // pieces may not overlap
      {{{false, "/*"}}, "/", true},
      {{{false, "*"}}, "", true},
      {{{false, "/a*"}}, "/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(robots_disallows(c.rules, c.path), c.blocked)
        << c.path << " against " << c.rules.size() << " rules";
  }
}

// Ten thousand "a*" pieces are matched against 20,000 a's, and they match. Adding "b$" cannot
// match, since the path has no b. A path of 9,999 a's is one too few for 10,000 non-overlapping
// pieces. No timer is asserted: the cost shows only in how long this test takes.
TEST(RobotsDisallows, ThousandsOfStarsStayCheap) {
  std::string stars = "/";
  for (int i = 0; i < 10000; ++i) stars += "a*";
  const std::string path = "/" + std::string(20000, 'a');
  EXPECT_TRUE(robots_disallows({{false, stars}}, path));
  EXPECT_FALSE(robots_disallows({{false, stars + "b$"}}, path));
  EXPECT_FALSE(robots_disallows({{false, stars}}, "/" + std::string(9999, 'a')));
}

// Element names match without their prefix or letter case. Loc text is trimmed, with CDATA
// unwrapped and entities decoded. An entry without a loc is dropped, but an empty loc is kept. Any
// sitemap element, even an empty one, marks the document as an index. An unclosed url element and
// non-XML text give no entries.
TEST(ParseSitemapXml, EntriesOfSitemapsAndIndexes) {
  using Entries = std::vector<SitemapEntry>;
  const struct {
    std::string name;
    std::string xml;
    Entries entries;
    bool is_index;
  } cases[] = {
      {"urlset",
       "<urlset><url><loc>https://a.test/1</loc><lastmod>2026-01-02</lastmod></url>"
       "<url><loc>https://a.test/2</loc></url></urlset>",
       {{"https://a.test/1", "2026-01-02"}, {"https://a.test/2", std::nullopt}},
       false},
      {"index",
       "<sitemapindex><sitemap><loc>https://a.test/s1.xml</loc></sitemap></sitemapindex>",
       {{"https://a.test/s1.xml", std::nullopt}},
       true},
      {"namespaced and capitals",
       "<ns:urlset xmlns:ns='x'><NS:URL><NS:LOC>https://a.test/1</ns:loc></ns:url></ns:urlset>",
       {{"https://a.test/1", std::nullopt}},
       false},
      {"CDATA with white space and entities",
       "<urlset><url><loc>\n  <![CDATA[ https://a.test/?a=1&amp;b=2 ]]>  </loc></url></urlset>",
       {{"https://a.test/?a=1&b=2", std::nullopt}},
       false},
      {"missing loc skipped, empty loc kept",
       "<urlset><url><lastmod>x</lastmod></url><url><loc></loc></url></urlset>",
       {{"", std::nullopt}},
       false},
      {"a sitemap without loc makes an index",
       "<x><sitemap></sitemap><url><loc>https://a.test/1</loc></url></x>",
       {{"https://a.test/1", std::nullopt}},
       true},
      {"unclosed entry", "<urlset><url><loc>https://a.test/1</loc>", {}, false},
      {"not XML", "hello", {}, false},
  };
  for (const auto& c : cases) {
    const ParsedSitemap parsed = parse_sitemap_xml(c.xml);
    EXPECT_EQ(parsed.entries, c.entries) << c.name;
    EXPECT_EQ(parsed.is_index, c.is_index) << c.name;
  }
}

// Only the five named entities are decoded, so numeric references and other names pass through
// unchanged. A CDATA wrapper is removed only when it encloses the whole text, nested ones
// included. Surrounding white space is trimmed, non-ASCII spaces too.
TEST(UnescapeXmlText, DecodesInOnePass) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a&amp;b", "a&b"},
      // Decoded once: an escaped entity stays an entity instead of becoming "<".
      {"a&amp;lt;b", "a&lt;b"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&#38;&nbsp;", "&#38;&nbsp;"},
      {"<![CDATA[<![CDATA[x]]>]]>", "x"},
      {"a<![CDATA[b]]>c", "a<![CDATA[b]]>c"},
      {"\u00A0 x \u3000", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(unescape_xml_text(c.in), c.out) << c.in;
}

// A fragment and the trailing slashes of a non-root path are dropped, unless a query (even an
// empty "?") follows. The root keeps or gains a single slash. Scheme and host are lower-cased and
// the default https port is dropped, while the path keeps its case. A relative path is only
// trimmed.
TEST(NormalizePageUrl, ComparableForm) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"https://a.test/x/#frag", "https://a.test/x"},
      {"https://a.test/", "https://a.test/"},
      {"https://a.test", "https://a.test/"},
      {"https://a.test/x/?", "https://a.test/x/?"},
      {"https://a.test/x/?q=1", "https://a.test/x/?q=1"},
      {"https://a.test/x///", "https://a.test/x"},
      {"HTTPS://A.TEST:443/X", "https://a.test/X"},
      {"  /relative/path/ ", "/relative/path/"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_page_url(c.in), c.out) << c.in;
}

// A bare domain becomes an https URL with a root path. A domain that can't form a URL, here
// because of its space, throws this fixed text.
TEST(SiteBaseUrl, InvalidDomain) {
  EXPECT_EQ(site_base_url("example.com").href(), "https://example.com/");
  const auto e = support::app_error_of([] { site_base_url("exa mple.com"); });
  EXPECT_EQ(e.text(), "invalid domain");
}

}  // namespace
}  // namespace kestrune::sitemap
