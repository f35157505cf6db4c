/*
 * Formats the scan and coach reports for standard output. run_scan and run_coach each build a
 * report, choose JSON or text and pass one finished string to print_out, so a command writes its
 * output in a single call. coach_text tests its flags in a fixed order, so with both --json and
 * --pillar set the JSON is printed. The four coach text builders each walk lists of the
 * StrategyReport, adding a heading line per item and an indented bullet per sub-item.
 */
#include "cli/report_commands.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "coach/coach_json.hpp"
#include "opportunities/opportunities_json.hpp"

namespace kestrune::cli {

namespace {

// Full pillar backlog: a title line, then for each article a ### heading with its pillar, five
// field lines, the outline as bullets only when it has entries, and a blank line to separate
// articles.
std::string pillar_backlog_text(const std::vector<coach::PillarArticle>& articles) {
  std::string out = "\U0001F4DA QUARNHOLT SEO PILLAR CONTENT BLUEPRINTS\n\n";
  for (const auto& a : articles) {
    out += fmt::format("### {} ({})\n", a.title, a.domain_pillar);
    out += fmt::format("- Target Keyword: `{}`\n", a.primary_keyword);
    out += fmt::format("- Search Intent: {}\n", a.search_intent);
    out += fmt::format("- Target Audience: {}\n", a.target_audience);
    out += fmt::format("- Conversion Offer: {}\n", a.conversion_offer);
    out += fmt::format("- GEO Citation Target: \"{}\"\n", a.geo_prompt_target);
    if (!a.outline_h2s.empty()) {
      out += "- Outline Structure:\n";
      for (const auto& heading : a.outline_h2s) out += fmt::format("    \u2022 {}\n", heading);
    }
    out += "\n";
  }
  return out;
}

// Full video backlog; unlike the pillar outline, the talking-points and cutdown-hooks headings are
// printed even when their lists are empty, and each hook is quoted.
std::string video_backlog_text(const std::vector<coach::VideoBrief>& briefs) {
  std::string out = "\U0001F3A5 QUARNHOLT VIDEO PROOF & YOUTUBE STUDIO BRIEFS\n\n";
  for (const auto& b : briefs) {
    out += fmt::format("### {} ({})\n", b.title, b.video_format);
    out += fmt::format("- Target Duration: ~{} mins\n", b.target_duration_mins);
    out += fmt::format("- 0-15s Hook Script:\n  \"{}\"\n", b.hook_script);
    out += fmt::format("- On-Screen Proof: {}\n", b.visual_proof_on_screen);
    out += "- Core Talking Points:\n";
    for (const auto& point : b.core_talking_points) out += fmt::format("    \u2022 {}\n", point);
    out += "- Vertical Shorts Cutdown Hooks:\n";
    for (const auto& hook : b.cutdown_short_hooks) out += fmt::format("    \u2022 \"{}\"\n", hook);
    out += fmt::format("- YouTube CTA: {}\n\n", b.youtube_cta);
  }
  return out;
}

// Full build backlog; each heading shows the task's priority in brackets before the title and its
// category in parentheses after it.
std::string build_backlog_text(const std::vector<coach::BuildTask>& tasks) {
  std::string out = "\U0001F6E0\uFE0F QUARNHOLT SOVEREIGN BUILD BACKLOG\n\n";
  for (const auto& t : tasks) {
    out += fmt::format("### [{}] {} ({})\n", t.priority, t.title, t.category);
    out += fmt::format("- Estimated Effort: ~{} hours | Pillar: {}\n", t.estimated_hours,
                       t.domain_pillar);
    out += fmt::format("- Rationale: {}\n", t.rationale);
    out += "- Deliverables:\n";
    for (const auto& d : t.deliverables) out += fmt::format("    \u2022 {}\n", d);
    out += fmt::format("- Expected Impact: {}\n\n", t.expected_seo_impact);
  }
  return out;
}

// Summary view: the overall and per-pillar scores from the audit, the active sprint's three lists,
// the audit's recommendations and a closing hint about the full-backlog flags.
std::string summary_text(const coach::StrategyReport& r) {
  const coach::ActiveSprint& s = r.active_sprint;
  std::string out = "\U0001F989 QUARNHOLT GROWTH COACH: EXECUTIVE SPRINT & PRESENCE AUDIT\n";
  out += fmt::format("Domain: {}\n", r.domain);
  out += fmt::format("Overall Presence Health: {}/100\n", r.audit.overall_presence_score);
  out += "\n\U0001F4CA Expert Pillar Health:\n";
  for (const auto& [name, score] : r.audit.pillar_scores) {
    out += fmt::format("  \u2022 {}: {}/100\n", name, score);
  }
  out += fmt::format("\n\U0001F3AF Active Sprint #{}: {}\n", s.sprint_number, s.theme);
  out += fmt::format("Objective: {}\n", s.objective);
  // The counts in these section headings come from the list sizes, so an empty list prints a
  // heading with (0) and no bullets.
  out += fmt::format("\n\U0001F4DD Pillar Articles To Write ({}):\n", s.pillar_articles.size());
  for (const auto& a : s.pillar_articles) {
    out += fmt::format("  \u2022 \"{}\" (Keyword: `{}`) -> CTA: {}\n", a.title, a.primary_keyword,
                       a.conversion_offer);
  }
  out += fmt::format("\n\U0001F3AC Video Proof Assets To Record ({}):\n", s.video_briefs.size());
  for (const auto& b : s.video_briefs) {
    out += fmt::format("  \u2022 \"{}\" ({}) -> Hook: \"{}\"\n", b.title, b.video_format,
                       b.hook_script);
  }
  out += fmt::format("\n\u26A1 Sovereign Build Tasks ({}):\n", s.build_tasks.size());
  for (const auto& t : s.build_tasks) {
    out += fmt::format("  \u2022 [{}] {} ({} hrs)\n", t.priority, t.title, t.estimated_hours);
  }
  out += "\n\U0001F4A1 Coach Recommendations:\n";
  for (const auto& rec : r.audit.coach_recommendations) {
    out += fmt::format("  \U0001F449 {}\n", rec);
  }
  out +=
      "\n(Tip: Run `kestrune coach --pillar`, `kestrune coach --video`, or `kestrune coach "
      "--build` for complete briefs)\n";
  return out;
}

}  // namespace

// Text form of a scan: domain, score with urgency, offer with its price label, the monthly SaaS
// tax in euros, Yes/None for a video embed and Ready/Missing for /llms.txt, then the pitch
// followed by a blank line.
std::string scan_text(const opportunities::ScanReport& r) {
  std::string out = fmt::format("\U0001F989 Quarnholt Opportunity Report: {}\n", r.domain);
  out += fmt::format("Score: {}/100 ({})\n", r.opportunity_score, r.urgency);
  out += fmt::format("Recommended Offer: {} ({})\n", r.primary_offer.title,
                     r.primary_offer.price_label);
  out += fmt::format("Estimated SaaS Tax: \u20ac{}/mo\n",
                     r.pillars.sovereign_stack.total_monthly_saas_tax);
  out += fmt::format("AI Video Embed: {}\n", r.pillars.ai_video.has_video_embed ? "Yes" : "None");
  out += fmt::format("GEO (/llms.txt): {}\n",
                     r.pillars.geo_presence.has_llms_txt ? "Ready" : "Missing");
  out += fmt::format("\nCold Outreach Pitch:\n{}\n\n", r.cold_pitch);
  return out;
}

// The JSON form gets its trailing newline here because it lacks one, while every text form already
// ends with a newline.
std::string coach_text(const coach::StrategyReport& report, const Coach& args) {
  if (args.json) return coach::strategy_report_to_json(report) + "\n";
  if (args.pillar) return pillar_backlog_text(report.full_pillar_backlog);
  if (args.video) return video_backlog_text(report.full_video_backlog);
  if (args.build) return build_backlog_text(report.full_build_backlog);
  return summary_text(report);
}

void run_scan(const core::AppState& state, const Scan& args) {
  const auto report = opportunities::scan_prospect(*state.http, args.domain);
  // Only the --json branch appends a newline; scan_text already ends with one.
  print_out(args.json ? opportunities::scan_report_to_json(report) + "\n" : scan_text(report));
}

void run_coach(const core::AppState& state, const Coach& args) {
  // The whole state goes to coach_strategy with the domain and the optional --sitemap value; the
  // report is built before any output is written.
  print_out(coach_text(coach::coach_strategy(state, args.domain, args.sitemap), args));
}

}  // namespace kestrune::cli
