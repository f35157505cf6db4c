/*
 * Turns offers and scan reports into nlohmann ordered_json, whose objects keep members in
 * insertion order, so the order of the assignments below is the order in the output. pillar_json
 * writes the score, issues and strengths that every pillar shares, and pillars_json appends each
 * pillar's own fields after them. The two dump functions build the same tree and differ only in
 * indentation.
 */
#include "opportunities/opportunities_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::opportunities {

using nlohmann::ordered_json;

namespace {

// The three members every pillar starts with.
ordered_json pillar_json(const ScanPillar& p) {
  ordered_json j = ordered_json::object();
  j["score"] = p.score;
  j["issues"] = p.issues;
  j["strengths"] = p.strengths;
  return j;
}

ordered_json pillars_json(const ScanPillars& p) {
  // The stack's own members are added after the three shared ones, so they follow strengths in the
  // output.
  ordered_json stack = pillar_json(p.sovereign_stack);
  ordered_json detected = ordered_json::array();
  for (const DetectedSaas& d : p.sovereign_stack.detected_saas) {
    ordered_json item = ordered_json::object();
    item["name"] = d.name;
    item["category"] = d.category;
    item["est_monthly_cost_eur"] = d.est_monthly_cost_eur;
    item["sovereign_alternative"] = d.sovereign_alternative;
    detected.push_back(std::move(item));
  }
  stack["detected_saas"] = std::move(detected);
  stack["total_monthly_saas_tax"] = p.sovereign_stack.total_monthly_saas_tax;
  // An absent CMS platform is written as JSON null rather than being left out, so the member is
  // present in every report.
  stack["cms_platform"] = core::json_or_null<ordered_json>(p.sovereign_stack.cms_platform);

  ordered_json video = pillar_json(p.ai_video);
  video["has_video_embed"] = p.ai_video.has_video_embed;
  video["video_type"] = core::json_or_null<ordered_json>(p.ai_video.video_type);

  ordered_json geo = pillar_json(p.geo_presence);
  geo["has_llms_txt"] = p.geo_presence.has_llms_txt;
  geo["open_graph_ready"] = p.geo_presence.open_graph_ready;

  ordered_json j = ordered_json::object();
  // The design pillar has no fields of its own, so the shared three-member object is used as it
  // is.
  j["design_conversion"] = pillar_json(p.design_conversion);
  j["sovereign_stack"] = std::move(stack);
  j["ai_video"] = std::move(video);
  j["geo_presence"] = std::move(geo);
  return j;
}

}  // namespace

ordered_json to_ordered_json(const Offer& offer) {
  ordered_json j = ordered_json::object();
  j["title"] = offer.title;
  j["price_eur"] = offer.price_eur;
  j["price_label"] = offer.price_label;
  j["rationale"] = offer.rationale;
  j["deliverables"] = offer.deliverables;
  return j;
}

ordered_json to_ordered_json(const ScanReport& r) {
  ordered_json j = ordered_json::object();
  j["domain"] = r.domain;
  j["opportunity_score"] = r.opportunity_score;
  j["urgency"] = r.urgency;
  j["pillars"] = pillars_json(r.pillars);
  j["primary_offer"] = to_ordered_json(r.primary_offer);
  ordered_json secondary = ordered_json::array();
  // Secondary offers keep the order select_offers gave them.
  for (const Offer& offer : r.secondary_offers) secondary.push_back(to_ordered_json(offer));
  j["secondary_offers"] = std::move(secondary);
  j["cold_pitch"] = r.cold_pitch;
  j["scanned_at"] = r.scanned_at;
  return j;
}

std::string scan_report_to_compact_json(const ScanReport& report) {
  return core::dump_json(to_ordered_json(report));
}

// The same tree as the compact form, indented by two spaces per level.
std::string scan_report_to_json(const ScanReport& report) {
  return core::dump_json(to_ordered_json(report), 2);
}

}  // namespace kestrune::opportunities
