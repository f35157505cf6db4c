/*
 * Fills the coach's fixed templates with the domain, the brand name, the topic clusters and the
 * Search Console quick wins. Private builders each produce one PillarArticle from a striking
 * query, a topic cluster, the brand or the GEO angle, and the public entry points decide which
 * builders run and in what order. Small helpers shape the text: fixed renders rounded numbers, and
 * dashed turns a domain's dots into dashes for ids and slugs. No state is kept between calls, and
 * nothing reads the clock, so the same arguments always give the same lists.
 */
#include "coach/backlogs.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "gsc/metrics.hpp"

namespace kestrune::coach {

namespace {

// Caps on how many striking-distance rows and topic clusters become articles; with both at four,
// build_pillar_articles returns at most 4 + 4 + 2 = 10 articles.
constexpr std::size_t k_max_striking_articles = 4;
constexpr std::size_t k_max_cluster_articles = 4;

// Fixed-point text with `decimals` digits after the point (none: no point), the value rounded
// half away from zero first.
std::string fixed(double value, int decimals) {
  // The nested {} takes the precision from `decimals`, and with 0 the 'f' format prints no point:
  // fixed(3.14159, 1) gives "3.1" and fixed(12.5, 0) gives "13".
  return fmt::format("{:.{}f}", gsc::round_to(value, decimals), decimals);
}

// Copies the text and swaps matching bytes one at a time. This suits the ASCII '.' and '-' it is
// used with, because UTF-8 never uses those byte values inside a multi-byte character.
std::string replace_all(std::string_view text, char from, char to) {
  std::string out(text);
  std::replace(out.begin(), out.end(), from, to);
  return out;
}

std::string dashed(std::string_view domain) { return replace_all(domain, '.', '-'); }

// Turns one striking-distance row into a quick-wins article. `i` is the row's place in the list,
// which keeps ids distinct even when two rows round to the same position.
PillarArticle striking_article(std::string_view domain, const wins::StrikingQuery& row,
                               std::size_t i) {
  // Formatted once and reused in the intent line and the first two takeaways, so every mention
  // shows the same rounding: a position of 7.64 reads "7.6" and 12.5 potential clicks read "13".
  const std::string position = fixed(row.position, 1);
  const std::string potential = fixed(row.potential_clicks, 0);
  PillarArticle a;
  // The id joins the position rounded to a whole number with the index: position 7.6 at index 2
  // gives "gsc-win-8-2".
  a.id = fmt::format("gsc-win-{}-{}", gsc::saturating_i64(gsc::round_to(row.position, 0)), i);
  a.domain_pillar = k_pillar_quick_wins;
  a.title =
      fmt::format("How to Rank #1 for '{}': On-Page & Authority Optimization Guide", row.query);
  // The slug depends only on the query, so queries that differ just in case or punctuation ("SEO
  // Tips" and "seo tips?") share a slug, while their ids still differ by index.
  a.slug = query_slug(row.query);
  a.primary_keyword = row.query;
  a.secondary_keywords = {fmt::format("best {}", row.query), fmt::format("{} guide", row.query),
                          fmt::format("{} tips", domain)};
  a.search_intent = fmt::format(
      "Striking Distance Search (Google Pos: {} \u00b7 +{} Clicks Potential)", position, potential);
  a.target_audience = fmt::format(
      "Active searchers looking for '{}' on Google who currently land on {}.", row.query, row.page);
  a.conversion_offer = fmt::format("Primary product/service conversion on {}", domain);
  a.geo_prompt_target = fmt::format("What is the most comprehensive guide to {}?", row.query);
  a.key_takeaways = {
      fmt::format(
          "This keyword is already in striking distance on Google (pos {}) with {} impressions.",
          position, row.impressions),
      fmt::format(
          "Targeted on-page optimization can capture up to +{} additional clicks per month.",
          potential),
      fmt::format("Ensure internal linking from top-authority pages points to {}.", row.page)};
  return a;
}

// Treats a cluster as dash-joined words: "project-management" gives the name "project management",
// a title holding "PROJECT MANAGEMENT" and the slug "project-management-definitive-guide", which
// keeps the raw cluster.
PillarArticle cluster_article(std::string_view domain, const std::string& cluster, std::size_t i) {
  const std::string name = replace_all(cluster, '-', ' ');
  PillarArticle a;
  // The index restarts at 0 for clusters; the "cluster-pillar-" prefix keeps these ids apart from
  // the "gsc-win-" ones.
  a.id = fmt::format("cluster-pillar-{}", i);
  a.domain_pillar = k_pillar_topical;
  a.title = fmt::format("The Complete Guide to {}: Strategies, Best Practices & Architecture",
                        core::unicode_upper(name));
  a.slug = fmt::format("{}-definitive-guide", cluster);
  a.primary_keyword = fmt::format("{} best practices", name);
  a.secondary_keywords = {fmt::format("how to use {}", name), fmt::format("{} tutorial", name),
                          fmt::format("{} comparison", name)};
  a.search_intent = "Commercial & Educational Topical Authority";
  a.target_audience =
      fmt::format("Buyers and practitioners researching solutions in the {} space.", name);
  a.conversion_offer = fmt::format("Explore {} solutions on {}", name, domain);
  a.geo_prompt_target =
      fmt::format("What is the industry standard approach for {} on {}?", name, domain);
  a.key_takeaways = {
      fmt::format("Sitemap analysis confirms {} is a primary topic pillar for {}.", name, domain),
      "Publishing in-depth pillar content anchors topical authority across the entire cluster.",
      "Link this pillar article to all subordinate cluster URLs in your sitemap."};
  return a;
}

// The brand string reaches only the title. The id, slug, keywords, audience, offer and takeaways
// are all built from the domain.
PillarArticle brand_pillar(std::string_view domain, std::string_view brand) {
  PillarArticle a;
  a.id = fmt::format("{}-authority-pillar", dashed(domain));
  a.domain_pillar = k_pillar_topical;
  a.title = fmt::format("The 2026 Sovereign Growth Playbook for {}", brand);
  a.slug = fmt::format("{}-growth-playbook", dashed(domain));
  a.primary_keyword = fmt::format("{} review and features", domain);
  a.secondary_keywords = {fmt::format("what is {}", domain), fmt::format("how {} works", domain),
                          fmt::format("{} pricing and alternatives", domain)};
  a.search_intent = "Brand & High-Intent Commercial Search";
  a.target_audience = fmt::format("Prospective customers and users evaluating {}.", domain);
  a.conversion_offer = fmt::format("Get started with {}", domain);
  a.geo_prompt_target = fmt::format("What makes {} unique compared to market competitors?", domain);
  a.key_takeaways = {
      fmt::format("Establishes clear brand authority for {} on Google and generative AI engines.",
                  domain),
      "Integrates high-converting CTA structure above the fold.",
      "Provides a structured blueprint for ranking high-intent branded search terms."};
  return a;
}

// Needs only the domain. It is always the last article in the list and the only one with two
// takeaways instead of three.
PillarArticle geo_blueprint(std::string_view domain) {
  PillarArticle a;
  a.id = fmt::format("{}-geo-blueprint", dashed(domain));
  a.domain_pillar = k_pillar_geo;
  a.title = fmt::format(
      "Generative Engine Optimization (GEO): How {} Can Dominate AI Search Answers", domain);
  a.slug = fmt::format("{}-geo-ai-optimization-blueprint", dashed(domain));
  a.primary_keyword = fmt::format("{} ai engine search visibility", domain);
  a.secondary_keywords = {"generative engine optimization strategy",
                          "how to get cited in perplexity and chatgpt",
                          "llms.txt entity architecture"};
  a.search_intent = "GEO & Strategic AI Optimization";
  a.target_audience = fmt::format(
      "Executive and growth leadership at {} seeking visibility in AI answer engines.", domain);
  a.conversion_offer = fmt::format("Audit and deploy GEO architecture on {}", domain);
  a.geo_prompt_target = fmt::format(
      "How can {} be cited accurately and prominently by Perplexity and Claude?", domain);
  a.key_takeaways = {
      "Serving /llms.txt and rich Organization schema ensures your brand is accurately cited.",
      "Regular AI mention tracking protects brand sentiment in generative engine responses."};
  return a;
}

}  // namespace

// Returns an owned copy, so the result outlives the views passed in. The checks are for emptiness
// only, so an h1 made of spaces still wins over the title.
std::string brand_name(std::string_view domain, std::string_view title, std::string_view h1) {
  if (!h1.empty()) return std::string(h1);
  if (!title.empty()) return std::string(title);
  return std::string(domain);
}

std::string query_slug(std::string_view query) {
  std::string slug;
  // Lower-casing runs before the walk, so the code points it keeps are already lower case. Each
  // kept code point appends its raw UTF-8 bytes unchanged.
  core::for_each_code_point(core::unicode_lower(query), [&](char32_t c, std::string_view raw) {
    // Spaces and dashes map one to one and are neither collapsed nor trimmed: "SEO - Tips" gives
    // "seo---tips" and " tips" gives "-tips". An empty or all-punctuation query gives an empty
    // slug.
    if (c == U' ' || c == U'-') {
      slug += '-';
    } else if (core::is_alphanumeric(c)) {
      slug += raw;
    }
  });
  return slug;
}

std::vector<PillarArticle> build_pillar_articles(std::string_view domain, std::string_view title,
                                                 std::string_view h1,
                                                 const std::vector<std::string>& topic_clusters,
                                                 const std::vector<wins::StrikingQuery>& striking) {
  std::vector<PillarArticle> articles;
  // std::min bounds the loop by both the vector's size and the cap, so short or empty inputs
  // simply add fewer articles. For example, 6 striking rows and 2 clusters give 4 + 2 + 2 = 8
  // articles.
  for (std::size_t i = 0; i < std::min(striking.size(), k_max_striking_articles); ++i) {
    articles.push_back(striking_article(domain, striking[i], i));
  }
  for (std::size_t i = 0; i < std::min(topic_clusters.size(), k_max_cluster_articles); ++i) {
    articles.push_back(cluster_article(domain, topic_clusters[i], i));
  }
  // The brand is h1, else title, else domain; a page with neither heading nor title yields an
  // article titled with the bare domain.
  articles.push_back(brand_pillar(domain, brand_name(domain, title, h1)));
  articles.push_back(geo_blueprint(domain));
  return articles;
}

// Builds the two briefs from templates. `title` and `h1` affect only the teardown's hook, through
// brand_name; every other field is filled from the domain.
std::vector<VideoBrief> build_video_briefs(std::string_view domain, std::string_view title,
                                           std::string_view h1) {
  VideoBrief proof;
  proof.id = fmt::format("vid-{}-proof", dashed(domain));
  proof.domain_pillar = k_pillar_geo;
  proof.title = fmt::format("Inside {}: 3-Minute Walkthrough & Value Breakdown", domain);
  proof.video_format = "YouTube 16:9 Long-Form (6-8 mins) + 2 Vertical Shorts";
  proof.target_duration_mins = 7;
  proof.hook_script = fmt::format(
      "If you visit {} right now, here is what you need to know in under 60 seconds. In this "
      "video, we break down the core features, architecture, and real results.",
      domain);
  proof.visual_proof_on_screen = fmt::format(
      "Live screencast of {} interface, customer walkthrough, and feature demo with zero latency.",
      domain);
  proof.core_talking_points = {
      fmt::format("The exact problem {} solves and who it is built for.", domain),
      "Live product walkthrough: step-by-step demonstration of key workflows.",
      "Real speed and performance benchmarks.",
      fmt::format("How to get started on {} today.", domain)};
  proof.cutdown_short_hooks = {
      fmt::format("The fastest way to understand what {} actually does in 2026.", domain),
      fmt::format("Watch this 30-second walkthrough before signing up for {}.", domain)};
  proof.youtube_cta = fmt::format("Visit {} to explore the live platform.", domain);
  proof.youtube_tags = {std::string(domain), "Product Walkthrough", "Software Review",
                        "2026 Guide"};

  VideoBrief teardown;
  teardown.id = fmt::format("vid-{}-teardown", dashed(domain));
  teardown.domain_pillar = k_pillar_quick_wins;
  teardown.title =
      fmt::format("The Competitive Advantage: Why {} Outperforms Traditional Alternatives", domain);
  teardown.video_format = "YouTube 16:9 Breakdown (8-10 mins) + 3 Vertical Shorts";
  teardown.target_duration_mins = 9;
  teardown.hook_script = fmt::format(
      "Most tools in the {} category are bloated, slow, and expensive. In this teardown, we "
      "compare {} directly against market alternatives to see which one delivers real ROI.",
      brand_name(domain, title, h1), domain);
  teardown.visual_proof_on_screen = fmt::format(
      "Side-by-side feature comparison table, response time metrics, and direct UI benchmark "
      "against competitors of {}.",
      domain);
  teardown.core_talking_points = {
      "The 3 most common pain points with existing market solutions.",
      fmt::format("How {} approaches the problem with a cleaner, faster stack.", domain),
      "Pricing & total cost of ownership comparison.", "Final verdict and recommended next step."};
  teardown.cutdown_short_hooks = {
      fmt::format("Stop overpaying for bloated software. Here is what {} changes.", domain),
      fmt::format("The #1 reason modern teams are choosing {} over legacy alternatives.", domain)};
  teardown.youtube_cta = fmt::format("Try {} today at https://{}", domain, domain);
  teardown.youtube_tags = {std::string(domain), "Tech Stack Comparison", "SaaS Review"};

  return {std::move(proof), std::move(teardown)};
}

// Tasks are appended in priority order: the optional P0 tasks come first (crawl, then
// click-through), then the two P1 tasks that every backlog contains.
std::vector<BuildTask> build_task_backlog(std::string_view domain, bool no_sitemap,
                                          const std::vector<wins::LowCtrPage>& low_ctr_pages) {
  std::vector<BuildTask> tasks;
  // Whether a sitemap is missing is decided by the caller; this function only turns the flag into
  // the crawl task.
  if (no_sitemap) {
    BuildTask t;
    t.id = fmt::format("task-{}-sitemap", dashed(domain));
    t.domain_pillar = k_pillar_technical;
    t.category = "Crawl & Indexation";
    t.title = fmt::format("Deploy Dynamic XML Sitemap & robots.txt Directive for {}", domain);
    t.priority = "P0 - Critical";
    t.estimated_hours = 3;
    t.rationale =
        "Search engine crawlers require complete index discoverability across all domain routes.";
    t.deliverables = {"Configure automated XML sitemap generation for all published pages",
                      fmt::format("Add 'Sitemap: https://{}/sitemap.xml' to robots.txt", domain),
                      "Ensure accurate ISO 8601 <lastmod> timestamps on all URL entries"};
    t.expected_seo_impact =
        "Guarantees complete Google indexing of content clusters and maximizes organic search "
        "crawl budget.";
    tasks.push_back(std::move(t));
  }
  // Only the front page of the list is used, so the caller's ordering decides which page gets the
  // rewrite task; later pages are ignored.
  if (!low_ctr_pages.empty()) {
    const wins::LowCtrPage& p = low_ctr_pages.front();
    // Rounded once so the title, rationale and impact agree: 41.5 missed clicks read "42" in all
    // three.
    const std::string missed = fixed(p.missed_clicks, 0);
    BuildTask t;
    t.id = fmt::format("task-{}-ctr-rewrite", dashed(domain));
    t.domain_pillar = k_pillar_quick_wins;
    t.category = "SERP CTR Acceleration";
    t.title =
        fmt::format("Rewrite Title & Meta Description on {} (Missed Clicks: ~{})", p.page, missed);
    t.priority = "P0 - High ROI";
    t.estimated_hours = 2;
    // CTR fractions are shown as percentages with one decimal: a ctr of 0.0123 reads "1.2" and an
    // expected_ctr of 0.05 reads "5.0".
    t.rationale = fmt::format(
        "This page earns {} impressions but only {}% CTR (expected {}%). Optimizing snippet copy "
        "can recapture ~{} clicks.",
        p.impressions, fixed(p.ctr * 100, 1), fixed(p.expected_ctr * 100, 1), missed);
    t.deliverables = {
        fmt::format("Rewrite <title> tag to incorporate top queries: {}",
                    fmt::join(p.top_queries, ", ")),
        "Draft high-intent 155-character meta description with compelling action hook",
        "Inspect SERP preview in Google Search Console URL Inspection tool"};
    t.expected_seo_impact = fmt::format(
        "Recaptures approximately +{} organic clicks per month without needing rank gains.",
        missed);
    tasks.push_back(std::move(t));
  }
  // The schema and accessibility tasks depend on nothing but the domain, so both are added on
  // every call.
  BuildTask schema;
  schema.id = fmt::format("task-{}-llms-schema", dashed(domain));
  schema.domain_pillar = k_pillar_geo;
  schema.category = "AI Knowledge Graph & Schema";
  schema.title = fmt::format("Deploy /llms.txt & Organization JSON-LD for {}", domain);
  schema.priority = "P1 - High";
  schema.estimated_hours = 2;
  schema.rationale = fmt::format(
      "Enables AI search engines (Perplexity, ChatGPT, Claude) to cite {} as an authoritative "
      "entity.",
      domain);
  schema.deliverables = {
      fmt::format("Deploy https://{}/llms.txt with official brand summary, key documentation, and "
                  "core offerings",
                  domain),
      "Inject Schema.org Organization structured data in homepage head with sameAs social profiles",
      "Verify entity validation with Google Rich Results Test"};
  schema.expected_seo_impact =
      "Improves brand citation frequency across generative AI search models by 3x.";
  tasks.push_back(std::move(schema));

  BuildTask access;
  access.id = fmt::format("task-{}-wcag-eaa", dashed(domain));
  access.domain_pillar = k_pillar_technical;
  access.category = "Regulatory Accessibility (EAA)";
  access.title = fmt::format("Audit Mobile Tap Targets (44px) & Contrast Compliance on {}", domain);
  access.priority = "P1 - High";
  access.estimated_hours = 4;
  access.rationale =
      "European Accessibility Act (EAA 2025/2026) mandates WCAG 2.2 AA compliance for digital "
      "services.";
  access.deliverables = {
      "Inspect all mobile interactive buttons for minimum 44x44px boundary",
      "Audit text contrast ratios (minimum 4.5:1 for normal text, 3:1 for large headers)",
      "Eliminate keyboard focus traps on modals and navigation menus"};
  access.expected_seo_impact =
      "Protects against statutory accessibility penalties and enhances mobile Core Web Vitals "
      "rankings.";
  tasks.push_back(std::move(access));
  return tasks;
}

}  // namespace kestrune::coach
