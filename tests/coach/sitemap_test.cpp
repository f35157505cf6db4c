/*
 * Tests the sitemap helpers that discovery uses: building the candidate list from a given URL and
 * robots.txt text, the marker check a fetched body must pass, and parsing loc values and topic
 * clusters. No network is involved; each helper gets literal strings.
 */
#include "coach/sitemap.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::coach {
namespace {

using Strings = std::vector<std::string>;

// Directive names match in any case but allow no space before the colon. Values are trimmed and
// keep their case and later colons. Empty values do not count and do not set has_directive. A
// repeated URL keeps only its first position, even when it is one of the two fallbacks.
TEST(CoachSitemapCandidates, GivenUrlThenRobotsThenTheTwoUsualPlaces) {
  const std::string sitemap_xml = "https://example.com/sitemap.xml";
  const std::string index_xml = "https://example.com/sitemap_index.xml";
  const struct {
    std::string name;
    std::optional<std::string> given;
    std::optional<std::string> robots;
    Strings urls;
    bool has_directive;
  } cases[] = {
      {"nothing", std::nullopt, std::nullopt, {sitemap_xml, index_xml}, false},
      {"blank given URL", "  ", std::nullopt, {sitemap_xml, index_xml}, false},
      {"given URL trimmed first",
       " https://example.com/g.xml ",
       std::nullopt,
       {"https://example.com/g.xml", sitemap_xml, index_xml},
       false},
      {"directive spellings",
       "https://example.com/g.xml",
       "Sitemap:https://example.com/a.xml\r\nSITEMAP: https://example.com/b.xml\n"
       "   sitemap:   https://example.com/c.xml  \nSitemap : https://example.com/no.xml\n",
       {"https://example.com/g.xml", "https://example.com/a.xml", "https://example.com/b.xml",
        "https://example.com/c.xml", sitemap_xml, index_xml},
       true},
      {"empty directive is none",
       std::nullopt,
       "Sitemap:\nSitemap:   \n",
       {sitemap_xml, index_xml},
       false},
      {"value keeps its case and later colons",
       std::nullopt,
       "User-agent: *\nDisallow: /x\nsitemap: HTTPS://Example.com:8443/Map.xml\n",
       {"HTTPS://Example.com:8443/Map.xml", sitemap_xml, index_xml},
       true},
      {"repeats fetched once, at their first place",
       sitemap_xml,
       "Sitemap: https://example.com/sitemap.xml\nSitemap: https://example.com/a.xml\n"
       "Sitemap: https://example.com/a.xml\nSitemap: https://example.com/sitemap_index.xml\n",
       {sitemap_xml, "https://example.com/a.xml", index_xml},
       true},
  };
  for (const auto& c : cases) {
    const auto got = coach_sitemap_candidates("example.com", c.given, c.robots);
    EXPECT_EQ(got.urls, c.urls) << c.name;
    EXPECT_EQ(got.has_directive, c.has_directive) << c.name;
  }
}

// Of 5000 directives only the first k_max_robots_sitemaps are kept: one given URL, twenty
// directives and two fallbacks make 23.
TEST(CoachSitemapCandidates, AtMostTwentyFromOneRobotsFile) {
  std::string robots;
  for (int i = 0; i < 5000; ++i)
    robots += "Sitemap: https://example.com/s" + std::to_string(i) + ".xml\n";
  const auto got = coach_sitemap_candidates("example.com", "https://example.com/given.xml", robots);
  ASSERT_EQ(got.urls.size(), 1 + k_max_robots_sitemaps + 2);
  EXPECT_EQ(got.urls[1], "https://example.com/s0.xml");
  // Index 20 holds the twentieth directive, s19, because index 0 is the given URL.
  EXPECT_EQ(got.urls[20], "https://example.com/s19.xml");
  EXPECT_EQ(got.urls[21], "https://example.com/sitemap.xml");
  EXPECT_TRUE(got.has_directive);
}

// A body passes when it contains one of the lower-case markers anywhere. That is why the
// upper-case /d1.xml body was rejected in the fetch test.
TEST(LooksLikeSitemap, NeedsOneOfTheMarkersInLowerCase) {
  EXPECT_TRUE(looks_like_sitemap("<urlset></urlset>"));
  EXPECT_TRUE(looks_like_sitemap("<sitemapindex>"));
  EXPECT_TRUE(looks_like_sitemap("x <loc>y"));
  EXPECT_FALSE(looks_like_sitemap("<URLSET><URL><LOC>https://a.com/</LOC></URL></URLSET>"));
  EXPECT_FALSE(looks_like_sitemap("<html><body>Not found</body></html>"));
}

// Loc tags match in any case and the shortest text between them is taken. Text is trimmed and
// entities such as &amp; stay encoded. Text with a newline is skipped, blank values are dropped,
// and a lastmod tag in any case sets has_lastmod.
TEST(ParseCoachSitemap, ReadsLocValuesAsWritten) {
  const struct {
    std::string name;
    std::string body;
    Strings urls;
    bool has_lastmod;
  } cases[] = {
      {"empty urlset", "<urlset></urlset>", {}, false},
      {"trimmed, entities kept",
       "<url><loc>  https://example.com/a?b=1&amp;c=2  </loc><LastMod>2026</LastMod></url>",
       {"https://example.com/a?b=1&amp;c=2"},
       true},
      {"tags in any case", "<LOC>https://example.com/x</Loc>", {"https://example.com/x"}, false},
      {"split over two lines is not read", "<loc>https://example.com/\na</loc>", {}, false},
      {"empty loc dropped", "<loc> </loc><loc>b</loc>", {"b"}, false},
      {"shortest text between tags", "<loc>a</loc><loc>b</loc>", {"a", "b"}, false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_coach_sitemap(c.body);
    EXPECT_EQ(parsed.urls, c.urls) << c.name;
    EXPECT_EQ(parsed.has_lastmod, c.has_lastmod) << c.name;
  }
}

TEST(ParseCoachSitemap, TopicClustersFromFirstPathSegments) {
  // Wraps the URLs in a urlset so that only cluster extraction is under test.
  auto clusters = [](const Strings& urls) {
    std::string body = "<urlset>";
    for (const auto& u : urls) body += "<url><loc>" + u + "</loc></url>";
    return parse_coach_sitemap(body + "</urlset>").topic_clusters;
  };
  const struct {
    std::string name;
    Strings urls;
    Strings clusters;
  } cases[] = {
      {"lower-cased", {"https://example.com/Blog/Post"}, {"blog"}},
      {"two bytes are too short", {"https://example.com/ab/x"}, {}},
      {"html and xml files",
       {"https://example.com/index.html", "https://example.com/feed.XML"},
       {}},
      {"other extensions count", {"https://example.com/about.htm"}, {"about.htm"}},
      {"a leading dot is no extension", {"https://example.com/.xml/a"}, {".xml"}},
      {"root counts nothing", {"https://example.com/", "https://example.com"}, {}},
      {"empty pieces skipped", {"https://example.com//docs/a"}, {"docs"}},
      {"not a URL", {"/relative/path", "docs/x"}, {}},
      {"child sitemaps at the root",
       {"https://example.com/post-sitemap.xml", "https://example.com/page-sitemap.xml"},
       {}},
      {"child sitemaps in a folder",
       {"https://example.com/maps/a.xml", "https://example.com/maps/b.xml"},
       {"maps"}},
      {"most frequent first, first seen first on ties",
       {"https://e.com/zed/1", "https://e.com/api/1", "https://e.com/blog/1",
        "https://e.com/blog/2", "https://e.com/api/2", "https://e.com/blog/3"},
       {"blog", "api", "zed"}},
      {"seven segments give six",
       {"https://e.com/aaa", "https://e.com/bbb", "https://e.com/ccc", "https://e.com/ddd",
        "https://e.com/eee", "https://e.com/fff", "https://e.com/ggg"},
       {"aaa", "bbb", "ccc", "ddd", "eee", "fff"}},
  };
  for (const auto& c : cases) EXPECT_EQ(clusters(c.urls), c.clusters) << c.name;
}

}  // namespace
}  // namespace kestrune::coach
