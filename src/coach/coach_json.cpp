/*
 * Turns the coach's reports into nlohmann ordered_json, whose objects keep keys in insertion
 * order, so the order of the assignments in each function is the member order of the output. The
 * strategy report nests the audit and the active sprint, and its lists go through list_json, which
 * calls the matching per-item overload. The string functions differ only in how core::dump_json is
 * asked to indent the same tree.
 */
#include "coach/coach_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::coach {

using nlohmann::ordered_json;

namespace {

// Finds to_ordered_json for T by overload resolution, so T must be one of the item types with an
// overload here. Starting from array() makes an empty vector serialize as [] rather than null.
template <class T>
ordered_json list_json(const std::vector<T>& items) {
  ordered_json out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_ordered_json(item));
  return out;
}

}  // namespace

ordered_json to_ordered_json(const AuditReport& r) {
  ordered_json j = ordered_json::object();
  j["domain"] = r.domain;
  j["audited_at"] = r.audited_at;
  j["overall_presence_score"] = r.overall_presence_score;
  // Built as a separate ordered object so the std::map's sorted key order carries into the JSON;
  // an empty map still yields {}.
  ordered_json scores = ordered_json::object();
  for (const auto& [name, score] : r.pillar_scores) scores[name] = score;
  j["pillar_scores"] = std::move(scores);
  j["detected_strengths"] = r.detected_strengths;
  j["critical_gaps"] = r.critical_gaps;
  j["coach_recommendations"] = r.coach_recommendations;
  if (r.sitemap_url) j["sitemap_url"] = *r.sitemap_url;
  if (r.sitemap_urls_count) j["sitemap_urls_count"] = *r.sitemap_urls_count;
  // Always written, even when the strategy has not filled them in, in which case they show their
  // defaults of false and 0.
  j["gsc_connected"] = r.gsc_connected;
  j["striking_queries_count"] = r.striking_queries_count;
  j["topic_clusters"] = r.topic_clusters;
  j["published_pillars"] = r.published_pillars;
  return j;
}

ordered_json to_ordered_json(const PillarArticle& a) {
  ordered_json j = ordered_json::object();
  j["id"] = a.id;
  j["domain_pillar"] = a.domain_pillar;
  j["title"] = a.title;
  j["slug"] = a.slug;
  j["primary_keyword"] = a.primary_keyword;
  j["secondary_keywords"] = a.secondary_keywords;
  j["search_intent"] = a.search_intent;
  j["target_audience"] = a.target_audience;
  j["conversion_offer"] = a.conversion_offer;
  j["geo_prompt_target"] = a.geo_prompt_target;
  j["outline_h2s"] = a.outline_h2s;
  j["key_takeaways"] = a.key_takeaways;
  j["is_published"] = a.is_published;
  if (a.published_url) j["published_url"] = *a.published_url;
  return j;
}

ordered_json to_ordered_json(const VideoBrief& b) {
  ordered_json j = ordered_json::object();
  j["id"] = b.id;
  j["domain_pillar"] = b.domain_pillar;
  j["title"] = b.title;
  j["video_format"] = b.video_format;
  j["target_duration_mins"] = b.target_duration_mins;
  j["hook_script"] = b.hook_script;
  j["visual_proof_on_screen"] = b.visual_proof_on_screen;
  j["core_talking_points"] = b.core_talking_points;
  j["cutdown_short_hooks"] = b.cutdown_short_hooks;
  j["youtube_cta"] = b.youtube_cta;
  j["youtube_tags"] = b.youtube_tags;
  return j;
}

ordered_json to_ordered_json(const BuildTask& t) {
  ordered_json j = ordered_json::object();
  j["id"] = t.id;
  j["domain_pillar"] = t.domain_pillar;
  j["category"] = t.category;
  j["title"] = t.title;
  j["priority"] = t.priority;
  j["estimated_hours"] = t.estimated_hours;
  j["rationale"] = t.rationale;
  j["deliverables"] = t.deliverables;
  j["expected_seo_impact"] = t.expected_seo_impact;
  return j;
}

ordered_json to_ordered_json(const StrategyReport& r) {
  // The sprint is assembled on its own and moved in after the audit, so it appears in the output
  // between audit and the full backlogs.
  ordered_json sprint = ordered_json::object();
  const ActiveSprint& s = r.active_sprint;
  sprint["sprint_number"] = s.sprint_number;
  sprint["theme"] = s.theme;
  sprint["objective"] = s.objective;
  sprint["pillar_articles"] = list_json(s.pillar_articles);
  sprint["video_briefs"] = list_json(s.video_briefs);
  sprint["build_tasks"] = list_json(s.build_tasks);
  sprint["estimated_days"] = s.estimated_days;

  ordered_json j = ordered_json::object();
  j["domain"] = r.domain;
  j["generated_at"] = r.generated_at;
  // Uses the same serializer as the standalone audit JSON, so the nested audit and
  // audit_report_to_compact_json produce identical members.
  j["audit"] = to_ordered_json(r.audit);
  j["active_sprint"] = std::move(sprint);
  j["full_pillar_backlog"] = list_json(r.full_pillar_backlog);
  j["full_video_backlog"] = list_json(r.full_video_backlog);
  j["full_build_backlog"] = list_json(r.full_build_backlog);
  return j;
}

std::string audit_report_to_compact_json(const AuditReport& report) {
  return core::dump_json(to_ordered_json(report));
}

std::string strategy_report_to_compact_json(const StrategyReport& report) {
  return core::dump_json(to_ordered_json(report));
}

std::string strategy_report_to_json(const StrategyReport& report) {
  return core::dump_json(to_ordered_json(report), 2);
}

}  // namespace kestrune::coach
