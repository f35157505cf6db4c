/*
 * Pins down the text the coach's backlog builders produce: query slugs, the brand-name fallback,
 * pillar articles built from striking-distance rows and sitemap topic clusters, video briefs and
 * build tasks. Each builder gets small hand-built inputs, and its whole result or selected fields
 * are compared with literal strings, so any wording change in a template must be mirrored here.
 * Article order is fixed: striking-distance articles first, then cluster articles, then the brand
 * and GEO pillars. Ids carry the index of the input they came from.
 */
#include "coach/backlogs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "coach/coach_helpers.hpp"

namespace kestrune::coach {
namespace {

using Strings = std::vector<std::string>;

wins::StrikingQuery striking(std::string query, double position, double potential = 42.4,
                             std::int64_t impressions = 900) {
  wins::StrikingQuery q;
  q.query = std::move(query);
  q.page = "https://example.com/p";
  q.impressions = impressions;
  q.position = position;
  q.potential_clicks = potential;
  return q;
}

// Letters and digits, in any script or number class, are lower-cased and kept. Each space becomes
// its own hyphen, so two spaces give two hyphens. Hyphens stay, and other punctuation such as '?'
// is dropped. Empty input gives an empty slug.
TEST(QuerySlug, KeepsLettersDigitsAndHyphens) {
  const struct {
    std::string query;
    std::string slug;
  } cases[] = {
      {"Best CRM for Startups?", "best-crm-for-startups"},
      {"two  spaces", "two--spaces"},
      {"Café Ärger 2026 ½", "café-ärger-2026-½"},  // letters and number classes stay
      {"a-b_c.d\te", "a-bcde"},                    // tab, dot and underscore dropped
      {"ΣΟΦΙΑ", "σοφια"},                          // full lower-casing (final sigma rule aside)
      {"", ""},
  };
  // Streaming the query names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(query_slug(c.query), c.slug) << c.query;
}

// The third argument wins when non-empty, then the second, then the domain. The pillar calls show
// that the brand pillar title uses the same fallback; it sits at index 0 because there are no rows
// or clusters.
TEST(BrandName, FallsBackFromHeadingToTitleToDomain) {
  EXPECT_EQ(brand_name("acme.com", "Acme Shop", "Acme"), "Acme");
  EXPECT_EQ(brand_name("acme.com", "Acme Shop", ""), "Acme Shop");
  EXPECT_EQ(brand_name("acme.com", "", ""), "acme.com");
  const auto shop = build_pillar_articles("acme.com", "Acme Shop", "", {}, {});
  EXPECT_EQ(shop.at(0).title, "The 2026 Sovereign Growth Playbook for Acme Shop");
  const auto heading = build_pillar_articles("acme.com", "Acme Shop", "Acme", {}, {});
  EXPECT_EQ(heading.at(0).title, "The 2026 Sovereign Growth Playbook for Acme");
}

// Checks one whole article built from a single row. The other two articles are the fixed pillars.
TEST(BuildPillarArticles, StrikingDistanceArticleFromItsTemplates) {
  const auto articles =
      build_pillar_articles("example.com", "", "", {}, {striking("crm tools", 12.5, 42.6, 900)});
  ASSERT_EQ(articles.size(), 3u);
  PillarArticle expected;
  // The id is "gsc-win-", then the position rounded (12.5 gives 13), then the row index 0.
  expected.id = "gsc-win-13-0";
  expected.domain_pillar = "3. Google Quick Wins & SERP Acceleration";
  expected.title = "How to Rank #1 for 'crm tools': On-Page & Authority Optimization Guide";
  expected.slug = "crm-tools";
  expected.primary_keyword = "crm tools";
  // The keywords are "best <query>", "<query> guide" and "<domain> tips".
  expected.secondary_keywords = {"best crm tools", "crm tools guide", "example.com tips"};
  // The position is printed as given (12.5), while the potential 42.6 is rounded to +43.
  expected.search_intent =
      "Striking Distance Search (Google Pos: 12.5 \u00b7 +43 Clicks Potential)";
  expected.target_audience =
      "Active searchers looking for 'crm tools' on Google who currently land on "
      "https://example.com/p.";
  expected.conversion_offer = "Primary product/service conversion on example.com";
  expected.geo_prompt_target = "What is the most comprehensive guide to crm tools?";
  expected.key_takeaways = {
      "This keyword is already in striking distance on Google (pos 12.5) with 900 impressions.",
      "Targeted on-page optimization can capture up to +43 additional clicks per month.",
      "Ensure internal linking from top-authority pages points to https://example.com/p."};
  EXPECT_EQ(articles[0], expected);
}

// The positions 7.6, 12.5 and 8.4 round to 8, 13 and 8. The trailing row index still keeps
// gsc-win-8-0 and gsc-win-8-2 apart.
TEST(BuildPillarArticles, IdsRoundThePositionHalfAwayFromZero) {
  const auto articles = build_pillar_articles(
      "example.com", "", "", {}, {striking("a", 7.6), striking("b", 12.5), striking("c", 8.4)});
  EXPECT_EQ(ids(articles), (Strings{"gsc-win-8-0", "gsc-win-13-1", "gsc-win-8-2",
                                    "example-com-authority-pillar", "example-com-geo-blueprint"}));
}

// Six rows and six clusters go in, but only the first four of each are used, in input order. The
// fixed pillar ids replace the domain's dots with hyphens.
TEST(BuildPillarArticles, AtMostFourOfEachKindThenTheTwoFixedPillars) {
  std::vector<wins::StrikingQuery> rows;
  for (int i = 0; i < 6; ++i) rows.push_back(striking("q" + std::to_string(i), 10));
  const Strings clusters = {"seo-tools", "blog", "docs", "pricing", "guides", "news"};
  const auto articles = build_pillar_articles("example.co.uk", "", "", clusters, rows);
  EXPECT_EQ(ids(articles),
            (Strings{"gsc-win-10-0", "gsc-win-10-1", "gsc-win-10-2", "gsc-win-10-3",
                     "cluster-pillar-0", "cluster-pillar-1", "cluster-pillar-2", "cluster-pillar-3",
                     "example-co-uk-authority-pillar", "example-co-uk-geo-blueprint"}));
  // Every article starts unpublished, with no URL and no outline headings.
  for (const auto& a : articles) {
    EXPECT_FALSE(a.is_published);
    EXPECT_EQ(a.published_url, std::nullopt);
    // Outlines stay empty at build time.
    EXPECT_TRUE(a.outline_h2s.empty());
  }
  // Only the two fixed pillars without any input.
  EXPECT_EQ(build_pillar_articles("example.com", "", "", {}, {}).size(), 2u);
}

// The cluster name "seo-tools" appears with its hyphen turned into a space in the keywords and
// text. It is upper-cased in the title, and it keeps its hyphen in the slug, followed by
// "-definitive-guide".
TEST(BuildPillarArticles, ClusterArticleFromItsTemplates) {
  const auto articles = build_pillar_articles("example.com", "", "", {"seo-tools"}, {});
  PillarArticle expected;
  expected.id = "cluster-pillar-0";
  expected.domain_pillar = "2. Topical Authority & Content Clusters";
  // The cluster name is upper-cased here, while the primary keyword lower-cases it and appends "
  // best practices".
  expected.title = "The Complete Guide to SEO TOOLS: Strategies, Best Practices & Architecture";
  expected.slug = "seo-tools-definitive-guide";
  expected.primary_keyword = "seo tools best practices";
  expected.secondary_keywords = {"how to use seo tools", "seo tools tutorial",
                                 "seo tools comparison"};
  expected.search_intent = "Commercial & Educational Topical Authority";
  expected.target_audience =
      "Buyers and practitioners researching solutions in the seo tools space.";
  expected.conversion_offer = "Explore seo tools solutions on example.com";
  expected.geo_prompt_target =
      "What is the industry standard approach for seo tools on example.com?";
  expected.key_takeaways = {
      "Sitemap analysis confirms seo tools is a primary topic pillar for example.com.",
      "Publishing in-depth pillar content anchors topical authority across the entire cluster.",
      "Link this pillar article to all subordinate cluster URLs in your sitemap."};
  EXPECT_EQ(articles.at(0), expected);
  // Full Unicode upper case in the title.
  EXPECT_EQ(build_pillar_articles("example.com", "", "", {"straße"}, {}).at(0).title,
            "The Complete Guide to STRASSE: Strategies, Best Practices & Architecture");
}

// The fixed pillars write the domain with its dots in the text and keywords, and with hyphens in
// the id and slug.
TEST(BuildPillarArticles, FixedPillarsUseTheDottedAndDashedDomain) {
  const auto articles = build_pillar_articles("example.co.uk", "", "", {}, {});
  const PillarArticle& brand = articles.at(0);
  EXPECT_EQ(brand.id, "example-co-uk-authority-pillar");
  EXPECT_EQ(brand.slug, "example-co-uk-growth-playbook");
  EXPECT_EQ(brand.title, "The 2026 Sovereign Growth Playbook for example.co.uk");
  EXPECT_EQ(brand.secondary_keywords, (Strings{"what is example.co.uk", "how example.co.uk works",
                                               "example.co.uk pricing and alternatives"}));
  EXPECT_EQ(brand.key_takeaways.at(0),
            "Establishes clear brand authority for example.co.uk on Google and generative AI "
            "engines.");
  const PillarArticle& geo = articles.at(1);
  EXPECT_EQ(geo.id, "example-co-uk-geo-blueprint");
  EXPECT_EQ(geo.domain_pillar, "4. GEO & Conversion Velocity");
  EXPECT_EQ(geo.slug, "example-co-uk-geo-ai-optimization-blueprint");
  EXPECT_EQ(geo.title,
            "Generative Engine Optimization (GEO): How example.co.uk Can Dominate AI Search "
            "Answers");
  // The GEO pillar has two takeaways, unlike the three of the other articles checked above.
  EXPECT_EQ(geo.key_takeaways.size(), 2u);
}

// With an empty heading, the brand falls back to the title "Acme Title". Only the teardown hook
// uses it; the proof hook and the tags use the domain.
TEST(BuildVideoBriefs, TwoBriefsOnlyTheTeardownHookNamesTheBrand) {
  const auto briefs = build_video_briefs("acme.io", "Acme Title", "");
  ASSERT_EQ(briefs.size(), 2u);
  // Brief ids are "vid-", then the dashed domain, then the brief's kind.
  EXPECT_EQ(briefs[0].id, "vid-acme-io-proof");
  EXPECT_EQ(briefs[0].target_duration_mins, 7u);
  EXPECT_EQ(briefs[0].hook_script,
            "If you visit acme.io right now, here is what you need to know in under 60 seconds. "
            "In this video, we break down the core features, architecture, and real results.");
  EXPECT_EQ(briefs[0].youtube_tags,
            (Strings{"acme.io", "Product Walkthrough", "Software Review", "2026 Guide"}));
  EXPECT_EQ(briefs[1].id, "vid-acme-io-teardown");
  EXPECT_EQ(briefs[1].domain_pillar, "3. Google Quick Wins & SERP Acceleration");
  EXPECT_EQ(briefs[1].target_duration_mins, 9u);
  EXPECT_EQ(briefs[1].hook_script,
            "Most tools in the Acme Title category are bloated, slow, and expensive. In this "
            "teardown, we compare acme.io directly against market alternatives to see which one "
            "delivers real ROI.");
  EXPECT_EQ(briefs[1].youtube_cta, "Try acme.io today at https://acme.io");
  EXPECT_EQ(briefs[1].youtube_tags, (Strings{"acme.io", "Tech Stack Comparison", "SaaS Review"}));
  EXPECT_EQ(briefs[1].core_talking_points.size(), 4u);
}

// The second argument set to true puts the sitemap task first. Any low-CTR pages add a single CTR
// task, and the llms/schema and WCAG tasks always close the list.
TEST(BuildTaskBacklog, TasksDependOnTheSitemapAndTheLowCtrPages) {
  wins::LowCtrPage page;
  page.page = "https://example.com/pricing";
  page.impressions = 5000;
  page.ctr = 0.012;
  page.expected_ctr = 0.104;
  page.missed_clicks = 459.5;
  page.top_queries = {"crm pricing", "crm cost"};

  auto task_ids = [](const std::vector<BuildTask>& tasks) {
    Strings out;
    for (const auto& t : tasks) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(task_ids(build_task_backlog("example.com", false, {})),
            (Strings{"task-example-com-llms-schema", "task-example-com-wcag-eaa"}));
  EXPECT_EQ(task_ids(build_task_backlog("example.com", true, {})),
            (Strings{"task-example-com-sitemap", "task-example-com-llms-schema",
                     "task-example-com-wcag-eaa"}));
  // Two identical pages still yield one CTR task.
  const auto all = build_task_backlog("example.com", true, {page, page});
  EXPECT_EQ(task_ids(all), (Strings{"task-example-com-sitemap", "task-example-com-ctr-rewrite",
                                    "task-example-com-llms-schema", "task-example-com-wcag-eaa"}));

  BuildTask ctr;
  ctr.id = "task-example-com-ctr-rewrite";
  ctr.domain_pillar = "3. Google Quick Wins & SERP Acceleration";
  ctr.category = "SERP CTR Acceleration";
  // The 459.5 missed clicks round to ~460.
  ctr.title =
      "Rewrite Title & Meta Description on https://example.com/pricing (Missed Clicks: ~460)";
  ctr.priority = "P0 - High ROI";
  ctr.estimated_hours = 2;
  // The CTR 0.012 prints as 1.2% and the expected 0.104 as 10.4%. Impressions print as a plain
  // integer.
  ctr.rationale =
      "This page earns 5000 impressions but only 1.2% CTR (expected 10.4%). Optimizing snippet "
      "copy can recapture ~460 clicks.";
  ctr.deliverables = {
      "Rewrite <title> tag to incorporate top queries: crm pricing, crm cost",
      "Draft high-intent 155-character meta description with compelling action hook",
      "Inspect SERP preview in Google Search Console URL Inspection tool"};
  ctr.expected_seo_impact =
      "Recaptures approximately +460 organic clicks per month without needing rank gains.";
  EXPECT_EQ(all[1], ctr);

  EXPECT_EQ(all[0].deliverables.at(1),
            "Add 'Sitemap: https://example.com/sitemap.xml' to robots.txt");
  EXPECT_EQ(all[0].estimated_hours, 3u);
  EXPECT_EQ(all[2].deliverables.at(0),
            "Deploy https://example.com/llms.txt with official brand summary, key documentation, "
            "and core offerings");
  EXPECT_EQ(all[3].estimated_hours, 4u);

  // With no top queries, the text after the colon is empty but its trailing space stays. With the
  // sitemap flag false, the CTR task comes first.
  page.top_queries.clear();
  EXPECT_EQ(build_task_backlog("example.com", false, {page}).at(0).deliverables.at(0),
            "Rewrite <title> tag to incorporate top queries: ");
}

}  // namespace
}  // namespace kestrune::coach
