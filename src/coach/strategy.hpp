// The coach plan of one domain: its audit, the quick wins of a registered site, the three
// backlogs with the articles already published marked, and an active sprint of the first items.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coach/audit.hpp"
#include "coach/backlogs.hpp"
#include "core/app_state.hpp"

namespace kestrune::coach {

struct ActiveSprint {
  std::uint32_t sprint_number = 1;
  std::string theme;
  std::string objective;
  std::vector<PillarArticle> pillar_articles;
  std::vector<VideoBrief> video_briefs;
  std::vector<BuildTask> build_tasks;
  std::uint32_t estimated_days = 7;
};

struct StrategyReport {
  std::string domain;
  std::string generated_at;  // RFC 3339
  AuditReport audit;
  ActiveSprint active_sprint;
  std::vector<PillarArticle> full_pillar_backlog;
  std::vector<VideoBrief> full_video_backlog;
  std::vector<BuildTask> full_build_backlog;
};

// Marks each article published by the first entry E of `published_pillars` that contains its
// slug, or that contains "growth-playbook" as the slug does; E becomes its published_url.
void mark_published(std::vector<PillarArticle>& articles,
                    const std::vector<std::string>& published_pillars);

// Sprint 1 of 7 days for `domain`: the first two unpublished articles (the first two articles when
// every one is published), the first two video briefs and the first three build tasks.
ActiveSprint build_active_sprint(std::string_view domain,
                                 const std::vector<PillarArticle>& articles,
                                 const std::vector<VideoBrief>& briefs,
                                 const std::vector<BuildTask>& tasks);

// The plan for `domain` as typed (cleaned with normalize_coach_domain) and the optional sitemap
// URL handed to the audit. For a registered site (get_site) the audit's gsc_connected and
// striking_queries_count are filled and the quick wins (20 impressions, 50 rows, 28 days) feed
// the backlogs; the home page's title and h1 name the brand. Never fails: a failed lookup, quick
// wins computation or home page request only leaves that part empty.
StrategyReport coach_strategy(const core::AppState& state, std::string_view domain,
                              const std::optional<std::string>& sitemap);

}  // namespace kestrune::coach
