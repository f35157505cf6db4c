/*
 * Tests the coach audit: normalize_coach_domain, which turns a user's domain text into a plain
 * lower-case host and path, and score_audit. score_audit takes a domain and an AuditFetches
 * holding the home page HTML, an llms.txt flag and a CoachSitemap. It returns four pillar scores,
 * an overall score, and lists of strengths, gaps and recommendations. The overall score is the
 * mean of the four pillars rounded down: 40, 50, 60 and 25 sum to 175, and 175/4 = 43.75 gives 43.
 * Sitemap rules feed the first two pillars, and page markers and the title feed the rest.
 */
#include "coach/audit.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coach/coach_helpers.hpp"
#include "coach/domain.hpp"

namespace kestrune::coach {
namespace {

using Strings = std::vector<std::string>;

// Builds a sitemap that was found at a fixed URL. The robots.txt directive and lastmod flags
// default to present, so a case only needs to name its URLs and clusters.
CoachSitemap sitemap_with(Strings urls, Strings clusters, bool directive = true,
                          bool lastmod = true) {
  CoachSitemap s;
  s.found = true;
  s.sitemap_url = "https://example.com/sitemap.xml";
  s.urls = std::move(urls);
  s.topic_clusters = std::move(clusters);
  s.has_directive = directive;
  s.has_lastmod = lastmod;
  return s;
}

// A home page that passes every marker test.
const std::string k_full_page =
    "<html><head><title>Acme: invoices for freelancers</title>"
    "<meta name=\"description\" content=\"Send invoices\">"
    "<script type=\"application/ld+json\">{\"@context\":\"https://schema.org\"}</script></head>"
    "<body><nav aria-label=\"main\"></nav><h1>Acme</h1><video src=\"demo.mp4\"></video></body>"
    "</html>";

TEST(NormalizeCoachDomain, StripsSchemesSlashesAndCase) {
  const struct {
    std::string input;
    std::string domain;
  } cases[] = {
      {"", std::string(k_default_coach_domain)},
      {"  \t ", std::string(k_default_coach_domain)},
      {"https:///", std::string(k_default_coach_domain)},
      {" https://Example.com// ", "example.com"},
      {"http://https://example.com", "example.com"},
      {"https://http://example.com", "http://example.com"},
      {"HTTPS://Example.com", "https://example.com"},
      {"http://http://www.Example.com", "www.example.com"},
      {"example.com/blog/", "example.com/blog"},
      {"\u00a0B\u00dcCHER.de\u3000", "b\u00fccher.de"},  // Unicode white space and lower-casing
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_coach_domain(c.input), c.domain) << c.input;
}

// An empty AuditFetches means nothing was fetched. The result has eight gaps and eight
// recommendations, listed pair by pair in the same order, with the domain written into the
// sitemap, h1, title, llms.txt and video lines.
TEST(ScoreAudit, EveryFetchFailed) {
  const AuditReport r = score_audit("example.com", AuditFetches{});
  EXPECT_EQ(r.domain, "example.com");
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{40, 50, 60, 25}));
  EXPECT_EQ(r.overall_presence_score, 43u);
  EXPECT_TRUE(r.detected_strengths.empty());
  EXPECT_EQ(r.critical_gaps,
            (Strings{"No XML sitemap discovered for example.com (checked robots.txt and "
                     "/sitemap.xml).",
                     "Limited ARIA/semantic markup detected: risk under European Accessibility "
                     "Act (EAA 2025/2026).",
                     "Homepage lacks a descriptive <h1> headline defining its core product or "
                     "service.",
                     "Missing meta description: Google will auto-generate arbitrary snippets in "
                     "search results.",
                     "Page title is too short or generic for competitive search ranking.",
                     "Missing /llms.txt file for Generative Engine Optimization (GEO).",
                     "Missing Schema.org JSON-LD structured entity markup on homepage.",
                     "Homepage lacks video proof or visual walkthroughs, reducing average "
                     "time-on-page and trust."}));
  EXPECT_EQ(r.coach_recommendations,
            (Strings{"Generate a dynamic XML sitemap for example.com and submit to Google Search "
                     "Console.",
                     "Audit tap targets (>= 44x44px) and color contrast to satisfy WCAG 2.2 AA / "
                     "EAA compliance.",
                     "Add a single <h1> heading defining example.com's primary value proposition.",
                     "Draft an enticing 150-character meta description with a high-intent "
                     "commercial CTA.",
                     "Expand <title> to include primary high-intent search query and brand name "
                     "for example.com.",
                     "Deploy an /llms.txt file on example.com to enable AI answer engines to cite "
                     "your brand accurately.",
                     "Inject Organization, WebSite, and BreadcrumbList JSON-LD to qualify for "
                     "Google rich cards.",
                     "Embed a high-retention 60-90s product walkthrough or demo video on "
                     "example.com."}));
  EXPECT_EQ(r.sitemap_url, std::nullopt);
  EXPECT_EQ(r.sitemap_urls_count, 0u);
  EXPECT_FALSE(r.gsc_connected);
  EXPECT_EQ(r.striking_queries_count, 0u);
}

// The title "Acme: invoices for freelancers" is 30 bytes. The overall score is (85 + 98 + 75 + 75)
// / 4 = 83.25, rounded down to 83.
TEST(ScoreAudit, EveryRulePassed) {
  AuditFetches f;
  f.home_page = k_full_page;
  f.llms_present = true;
  f.sitemap = sitemap_with({"https://example.com/blog/a", "https://example.com/docs/b",
                            "https://example.com/blog/acme-growth-playbook"},
                           {"blog", "docs"});
  const AuditReport r = score_audit("example.com", f);
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{85, 98, 75, 75}));
  EXPECT_EQ(r.overall_presence_score, 83u);
  EXPECT_TRUE(r.critical_gaps.empty());
  EXPECT_TRUE(r.coach_recommendations.empty());
  // Strengths follow a fixed order: sitemap, directive, lastmod, accessibility, h1, description,
  // clusters, pillar, title, llms.txt, schema, video.
  EXPECT_EQ(r.detected_strengths,
            (Strings{"Verified XML sitemap found at https://example.com/sitemap.xml with 3 indexed "
                     "URLs.",
                     "robots.txt declares the XML sitemap directive for search crawlers.",
                     "Sitemap entries include <lastmod> timestamps for freshness signaling.",
                     "Semantic HTML and ARIA accessibility attributes detected on key layout "
                     "landmarks.",
                     "Clear semantic H1 heading defined: \"Acme\".",
                     "Meta description tag is populated for organic SERP snippet previews.",
                     "Identified 2 distinct sitemap topic clusters (e.g. blog, docs).",
                     "Flagship Pillar Shipped & Indexed: "
                     "'https://example.com/blog/acme-growth-playbook' is live in sitemap, actively "
                     "capturing high-intent commercial authority.",
                     "Page title (30 chars) has sufficient length for targeted search keywords.",
                     "/llms.txt is present and configured for AI engine citations (Perplexity, "
                     "ChatGPT, Claude).",
                     "Schema.org structured JSON-LD entity data detected for Google Knowledge "
                     "Graph classification.",
                     "Homepage incorporates video proof or visual media players for visitor "
                     "engagement."}));
  EXPECT_EQ(r.sitemap_url, "https://example.com/sitemap.xml");
  EXPECT_EQ(r.sitemap_urls_count, 3u);
  EXPECT_EQ(r.topic_clusters, (Strings{"blog", "docs"}));
  // Only the URL containing "playbook" counts as a pillar; blog/a and docs/b do not.
  EXPECT_EQ(r.published_pillars, (Strings{"https://example.com/blog/acme-growth-playbook"}));
}

// The technical pillar is 40 with no sitemap, 60 when one is found without a directive or lastmod,
// and 75 when it has both. A found sitemap with no URLs adds neither the cluster strength nor the
// single-cluster gap. One cluster costs 10 topical points, and two clusters add 5. "no directive,
// no lastmod" adds two gaps to the eight seen with nothing found.
TEST(ScoreAudit, SitemapRulesOfTheFirstTwoPillars) {
  const struct {
    std::string name;
    CoachSitemap sitemap;
    std::uint32_t technical;
    std::uint32_t topical;  // with an empty page: 60 - 10 for the description, then these rules
    std::size_t gaps;
  } cases[] = {
      {"none found", CoachSitemap{}, 40, 50, 8},
      {"no directive, no lastmod", sitemap_with({"https://e.com/a/1"}, {"a"}, false, false), 60, 40,
       10},
      {"found but empty: neither strength nor flat gap", sitemap_with({}, {}), 75, 50, 7},
      {"single cluster is flat", sitemap_with({"https://e.com/a/1", "https://e.com/a/2"}, {"a"}),
       75, 40, 8},
      {"two clusters", sitemap_with({"https://e.com/a/1", "https://e.com/b/2"}, {"a", "b"}), 75, 55,
       7},
      // One bonus for three flagship URLs: min(40, 83) + 15.
      {"three flagships",
       sitemap_with({"https://e.com/a/x-DEFINITIVE-guide", "https://e.com/a/ranking-guide",
                     "https://e.com/a/growth-playbook"},
                    {"a"}),
       75, 55, 8},
  };
  for (const auto& c : cases) {
    AuditFetches f;
    f.sitemap = c.sitemap;
    const AuditReport r = score_audit("e.com", f);
    EXPECT_EQ(scores(r)[0], c.technical) << c.name;
    EXPECT_EQ(scores(r)[1], c.topical) << c.name;
    EXPECT_EQ(r.critical_gaps.size(), c.gaps) << c.name;
    EXPECT_EQ(r.sitemap_urls_count, c.sitemap.urls.size()) << c.name;
  }
  // With an h1 and a description, the topical score reaches 85 before the bonus. It is capped at
  // 83 first, so the bonus gives min(85, 83) + 15 = 98.
  AuditFetches f;
  f.sitemap = sitemap_with({"https://e.com/a/x-DEFINITIVE-guide", "https://e.com/b/ranking-guide",
                            "https://e.com/a/growth-playbook"},
                           {"a", "b"});
  f.home_page = "<h1>Acme</h1><meta name='description' content='x'>";
  const AuditReport r = score_audit("e.com", f);
  EXPECT_EQ(scores(r)[1], 98u);  // 85 before the bonus
  EXPECT_EQ(r.published_pillars.size(), 3u);
  // "DEFINITIVE" matched a lower-case flagship marker, yet the URL is reported in its original
  // case.
  EXPECT_EQ(r.published_pillars[0], "https://e.com/a/x-DEFINITIVE-guide");  // as written
}

// The title pillar is 60 below 20 bytes and 75 from 20 bytes on. Five "é" take 10 bytes in UTF-8,
// so "ééééé" plus "ten chars." is 20 bytes but only 15 characters, and the strength still reads
// "20 chars".
TEST(ScoreAudit, TitleLengthCountsBytes) {
  const struct {
    std::string title;
    std::uint32_t score;
    std::string strength;
  } cases[] = {
      {"nineteen bytes long", 60, ""},
      {"twenty bytes long!!!", 75, "Page title (20 chars)"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9ten chars.", 75, "Page title (20 chars)"},  // 15 characters
  };
  for (const auto& c : cases) {
    AuditFetches f;
    f.home_page = "<title>" + c.title + "</title>";
    const AuditReport r = score_audit("e.com", f);
    EXPECT_EQ(scores(r)[2], c.score) << c.title;
    if (!c.strength.empty()) {
      ASSERT_EQ(r.detected_strengths.size(), 1u) << c.title;
      // rfind with a start position of 0 can only match at the front, so comparing its result with
      // 0 is a starts-with test.
      EXPECT_EQ(r.detected_strengths[0].rfind(c.strength, 0), 0u) << c.title;
    }
  }
}

// All markers are in upper or mixed case. ROLE="main" raises the first pillar from 40 to 50, and
// the Schema.org script and the YouTube iframe together raise the fourth from 25 to 50.
TEST(ScoreAudit, MarkersAreFoundInAnyLetterCase) {
  AuditFetches f;
  f.home_page =
      "<DIV ROLE=\"main\"><script>\"https://Schema.org\"</script>"
      "<iframe src=\"https://www.YouTube.com/embed/x\"></iframe></DIV>";
  const AuditReport r = score_audit("e.com", f);
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{50, 50, 60, 50}));
}

}  // namespace
}  // namespace kestrune::coach
