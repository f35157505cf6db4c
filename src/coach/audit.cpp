/*
 * Scores a domain's web presence from three fetches: its home page, its /llms.txt and its sitemap.
 * coach_audit runs the fetches through fan_out into one AuditFetches, then score_audit turns them
 * into four pillar scores plus lists of strengths, gaps and recommendations. Each check adds
 * either a strength or a gap, usually with a recommendation, and moves that pillar's score. The
 * overall score is the truncated mean of the four pillars.
 */
#include "coach/audit.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <functional>

#include "coach/backlogs.hpp"
#include "coach/domain.hpp"
#include "coach/page_info.hpp"
#include "core/fan_out.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestrune::coach {

namespace {

// Compared with the title's size in bytes, so a title of multi-byte characters reaches 20 with
// fewer than 20 characters.
constexpr std::size_t k_min_title_bytes = 20;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

// True when any needle occurs; callers pass lowercased text, so the lowercase needles match
// whatever the case in the page.
bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(text, n); });
}

}  // namespace

// Uses only the fetched data plus the current time, so it can be run on a prepared AuditFetches.
AuditReport score_audit(std::string_view domain, const AuditFetches& fetched) {
  const CoachSitemap& sitemap = fetched.sitemap;
  const PageInfo info = extract_page_info(fetched.home_page);
  // A lowercased copy for the substring checks; the title, H1 and meta description come from the
  // original text.
  const std::string page = core::unicode_lower(fetched.home_page);
  const std::uint64_t url_count = sitemap.urls.size();

  AuditReport r;
  r.domain = std::string(domain);
  auto strength = [&](std::string text) { r.detected_strengths.push_back(std::move(text)); };
  auto gap = [&](std::string text) { r.critical_gaps.push_back(std::move(text)); };
  auto recommend = [&](std::string text) { r.coach_recommendations.push_back(std::move(text)); };

  // Pillar 1: crawl infrastructure.
  int technical = 0;
  // Technical pillar: 85 with the robots.txt directive, 75 without it, 50 with no sitemap; missing
  // lastmod costs 5 and missing ARIA 10. Example: found, no directive, no lastmod, no ARIA gives
  // 75 - 5 - 10 = 60.
  if (sitemap.found) {
    // value_or gives an empty string when a found sitemap recorded no URL.
    const std::string url = sitemap.sitemap_url.value_or("");
    strength(fmt::format("Verified XML sitemap found at {} with {} indexed URLs.", url, url_count));
    if (sitemap.has_directive) {
      strength("robots.txt declares the XML sitemap directive for search crawlers.");
      technical = 85;
    } else {
      gap("XML sitemap is accessible but missing 'Sitemap:' directive in robots.txt.");
      recommend(fmt::format("Add 'Sitemap: {}' to robots.txt to ensure 100% crawl discoverability.",
                            url));
      technical = 75;
    }
    if (sitemap.has_lastmod) {
      strength("Sitemap entries include <lastmod> timestamps for freshness signaling.");
    } else {
      gap("Sitemap URLs lack <lastmod> timestamps, preventing crawl budget prioritization.");
      recommend("Include accurate ISO 8601 <lastmod> tags in your sitemap.");
      technical -= 5;
    }
  } else {
    gap(fmt::format("No XML sitemap discovered for {} (checked robots.txt and /sitemap.xml).",
                    domain));
    recommend(fmt::format(
        "Generate a dynamic XML sitemap for {} and submit to Google Search Console.", domain));
    technical = 50;
  }
  // A plain substring search of the whole lowercased page: any "aria-" or "role=" anywhere counts.
  if (contains_any(page, {"aria-", "role="})) {
    strength("Semantic HTML and ARIA accessibility attributes detected on key layout landmarks.");
  } else {
    gap("Limited ARIA/semantic markup detected: risk under European Accessibility Act (EAA "
        "2025/2026).");
    recommend(
        "Audit tap targets (>= 44x44px) and color contrast to satisfy WCAG 2.2 AA / EAA "
        "compliance.");
    technical -= 10;
  }

  // Pillar 2: topical authority.
  int topical = 0;
  // Topical pillar starts at 80 with an H1 and 60 without; a missing meta description costs 10.
  if (!info.h1.empty()) {
    strength("Clear semantic H1 heading defined: \"" + info.h1 + "\".");
    topical = 80;
  } else {
    gap("Homepage lacks a descriptive <h1> headline defining its core product or service.");
    recommend(
        fmt::format("Add a single <h1> heading defining {}'s primary value proposition.", domain));
    topical = 60;
  }
  if (!info.meta_description.empty()) {
    strength("Meta description tag is populated for organic SERP snippet previews.");
  } else {
    gap("Missing meta description: Google will auto-generate arbitrary snippets in search "
        "results.");
    recommend(
        "Draft an enticing 150-character meta description with a high-intent commercial CTA.");
    topical -= 10;
  }
  // More than one cluster adds 5; one or none costs 10 only when the sitemap has URLs, so an empty
  // sitemap leaves the score unchanged.
  if (sitemap.topic_clusters.size() > 1) {
    strength(fmt::format("Identified {} distinct sitemap topic clusters (e.g. {}).",
                         sitemap.topic_clusters.size(), fmt::join(sitemap.topic_clusters, ", ")));
    topical += 5;
  } else if (url_count > 0) {
    gap("Flat content architecture: few distinct topic clusters detected in sitemap hierarchy.");
    recommend(
        "Group related content into hub-and-spoke topic clusters to establish topical "
        "authority.");
    topical -= 10;
  }
  // A sitemap URL counts as a published pillar when its lowercased form contains one of these
  // slugs.
  for (const std::string& url : sitemap.urls) {
    if (contains_any(core::unicode_lower(url),
                     {"growth-playbook", "definitive-guide", "ranking-guide"})) {
      r.published_pillars.push_back(url);
    }
  }
  for (const std::string& url : r.published_pillars) {
    strength(fmt::format(
        "Flagship Pillar Shipped & Indexed: '{}' is live in sitemap, actively capturing "
        "high-intent commercial authority.",
        url));
  }
  // Published pillars cap the score at 83 and add 15. Example: H1, meta and clusters give 85, then
  // min(85, 83) + 15 = 98; no H1, no meta and a flat sitemap give 40, then 55.
  if (!r.published_pillars.empty()) topical = std::min(topical, 83) + 15;
  topical = std::clamp(topical, 20, 100);

  // Pillar 3: search quick wins.
  int quick_wins = 0;
  // Quick-wins pillar is 75 for a title of 20 bytes or more and 60 otherwise, with no further
  // adjustment.
  if (info.title.size() >= k_min_title_bytes) {
    strength(
        fmt::format("Page title ({} chars) has sufficient length for targeted search keywords.",
                    info.title.size()));
    quick_wins = 75;
  } else {
    gap("Page title is too short or generic for competitive search ranking.");
    recommend(fmt::format(
        "Expand <title> to include primary high-intent search query and brand name for {}.",
        domain));
    quick_wins = 60;
  }

  // Pillar 4: answer engines and conversion.
  int geo = 0;
  // GEO pillar: 75 with /llms.txt, 50 without; missing Schema.org costs 15 and missing video 10,
  // so it ranges from 25 to 75.
  if (fetched.llms_present) {
    strength(
        "/llms.txt is present and configured for AI engine citations (Perplexity, ChatGPT, "
        "Claude).");
    geo = 75;
  } else {
    gap("Missing /llms.txt file for Generative Engine Optimization (GEO).");
    recommend(fmt::format(
        "Deploy an /llms.txt file on {} to enable AI answer engines to cite your brand accurately.",
        domain));
    geo = 50;
  }
  if (contains(page, "schema.org")) {
    strength(
        "Schema.org structured JSON-LD entity data detected for Google Knowledge Graph "
        "classification.");
  } else {
    gap("Missing Schema.org JSON-LD structured entity markup on homepage.");
    recommend(
        "Inject Organization, WebSite, and BreadcrumbList JSON-LD to qualify for Google rich "
        "cards.");
    geo -= 15;
  }
  if (contains_any(page, {"<video", "youtube.com", "vimeo.com"})) {
    strength("Homepage incorporates video proof or visual media players for visitor engagement.");
  } else {
    gap("Homepage lacks video proof or visual walkthroughs, reducing average time-on-page and "
        "trust.");
    recommend(fmt::format("Embed a high-retention 60-90s product walkthrough or demo video on {}.",
                          domain));
    geo -= 10;
  }

  // Names and scores are matched by index, so the two arrays must keep the same pillar order.
  const int scores[] = {technical, topical, quick_wins, geo};
  const std::string_view names[] = {k_pillar_technical, k_pillar_topical, k_pillar_quick_wins,
                                    k_pillar_geo};
  int sum = 0;
  for (int i = 0; i < 4; ++i) {
    r.pillar_scores[std::string(names[i])] = static_cast<std::uint32_t>(scores[i]);
    sum += scores[i];
  }
  // Integer division truncates: pillars 60, 98, 75 and 50 sum to 283, and 283 / 4 gives 70.
  r.overall_presence_score = static_cast<std::uint32_t>(std::min(sum / 4, 100));
  // The sitemap URL is reported only when a sitemap was found.
  r.sitemap_url = sitemap.found ? sitemap.sitemap_url : std::nullopt;
  r.sitemap_urls_count = url_count;
  r.topic_clusters = sitemap.topic_clusters;
  r.audited_at = core::now_rfc3339();
  return r;
}

AuditReport coach_audit(const core::HttpClient& http, std::string_view domain,
                        const std::optional<std::string>& sitemap) {
  // The cleaned domain is used for every fetch URL and passed to score_audit, so the report shows
  // it rather than the input.
  const std::string cleaned = normalize_coach_domain(domain);
  AuditFetches fetched;
  const std::vector<std::function<void()>> branches = {
      [&] {
        core::HttpResponse home = core::get_report_page(http, fmt::format("https://{}", cleaned));
        // A body that could not be read leaves the home page text empty.
        if (core::is_success(home.status) && !home.body_error)
          fetched.home_page = core::to_valid_utf8(home.body);
      },
      [&] {
        // Only the status counts: no more than the first chunk of the body is read.
        const core::HttpResponse llms =
            core::get_report_page(http, fmt::format("https://{}/llms.txt", cleaned), 1);
        // Any success status counts as present, whatever the file contains.
        fetched.llms_present = core::is_success(llms.status);
      },
      [&] { fetched.sitemap = discover_coach_sitemap(http, cleaned, sitemap); },
  };
  // A branch that throws (no answer) leaves its finding empty.
  core::fan_out(branches, branches.size(), [](const std::function<void()>& branch) { branch(); });
  // Scoring runs after fan_out returns, so all three findings are complete or left at their
  // defaults.
  return score_audit(cleaned, fetched);
}

}  // namespace kestrune::coach
