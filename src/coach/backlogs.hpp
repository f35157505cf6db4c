// The coach's work items, generated from fixed templates: pillar articles to write, video briefs
// to record and technical tasks to do, filled with the domain, the brand name (from the home
// page's facts), the sitemap's topic clusters and the site's Search Console quick wins.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wins/wins.hpp"

namespace kestrune::coach {

// The names of the coach's four pillars, as the audit keys its scores and every item names its
// pillar.
inline constexpr std::string_view k_pillar_technical = "1. Technical & Crawl Infrastructure";
inline constexpr std::string_view k_pillar_topical = "2. Topical Authority & Content Clusters";
inline constexpr std::string_view k_pillar_quick_wins = "3. Google Quick Wins & SERP Acceleration";
inline constexpr std::string_view k_pillar_geo = "4. GEO & Conversion Velocity";

struct PillarArticle {
  std::string id;
  std::string domain_pillar;
  std::string title;
  std::string slug;
  std::string primary_keyword;
  std::vector<std::string> secondary_keywords;
  std::string search_intent;
  std::string target_audience;
  std::string conversion_offer;
  std::string geo_prompt_target;
  std::vector<std::string> outline_h2s;
  std::vector<std::string> key_takeaways;
  bool is_published = false;
  std::optional<std::string> published_url;

  friend bool operator==(const PillarArticle&, const PillarArticle&) = default;
};

struct VideoBrief {
  std::string id;
  std::string domain_pillar;
  std::string title;
  std::string video_format;
  std::uint32_t target_duration_mins = 0;
  std::string hook_script;
  std::string visual_proof_on_screen;
  std::vector<std::string> core_talking_points;
  std::vector<std::string> cutdown_short_hooks;
  std::string youtube_cta;
  std::vector<std::string> youtube_tags;

  friend bool operator==(const VideoBrief&, const VideoBrief&) = default;
};

struct BuildTask {
  std::string id;
  std::string domain_pillar;
  std::string category;
  std::string title;
  std::string priority;
  std::uint32_t estimated_hours = 0;
  std::string rationale;
  std::vector<std::string> deliverables;
  std::string expected_seo_impact;

  friend bool operator==(const BuildTask&, const BuildTask&) = default;
};

// The name the templates give the site: `h1` when not empty, else `title` when not empty, else
// `domain`.
std::string brand_name(std::string_view domain, std::string_view title, std::string_view h1);

// The slug of a search query: Unicode lower-cased, each space a "-", then only alphabetic or
// numeric characters and "-" kept ("Best CRM for Startups?" gives "best-crm-for-startups").
std::string query_slug(std::string_view query);

// An article for each of the first four striking-distance rows, then for each of the first four
// topic clusters, then the brand authority pillar and the GEO blueprint (2 to 10 articles), all
// unpublished and without outline headings.
std::vector<PillarArticle> build_pillar_articles(std::string_view domain, std::string_view title,
                                                 std::string_view h1,
                                                 const std::vector<std::string>& topic_clusters,
                                                 const std::vector<wins::StrikingQuery>& striking);

// Exactly two briefs: the walkthrough and the competitive teardown.
std::vector<VideoBrief> build_video_briefs(std::string_view domain, std::string_view title,
                                           std::string_view h1);

// The crawl task when `no_sitemap`, the click-through task from the first low-CTR page when there
// is one, then the schema task and the accessibility task (2 to 4 tasks).
std::vector<BuildTask> build_task_backlog(std::string_view domain, bool no_sitemap,
                                          const std::vector<wins::LowCtrPage>& low_ctr_pages);

}  // namespace kestrune::coach
