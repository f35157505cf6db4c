/*
 * Scans a prospect's site and scores it for the offer catalog. scan_prospect fetches the home page
 * over HTTPS and /llms.txt side by side, falls back once to plain HTTP for the home page, and
 * passes the collected PageFacts to analyze_prospect_page. That function lowercases the page once,
 * scores four pillars with substring and regex tests, turns the sum of their scores into an
 * opportunity score and an urgency label, and gets the offers and the pitch from select_offers and
 * build_cold_pitch. The SaaS catalog and its compiled patterns are function-local statics, built
 * on first use and shared by every scan.
 */
#include "opportunities/scan.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "core/error.hpp"
#include "core/fan_out.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestrune::opportunities {

namespace {

// Each detected SaaS row takes 10 points from the stack score, up to 45, so five or more rows all
// cost 45.
constexpr std::uint32_t k_saas_penalty_per_row = 10;
constexpr std::uint32_t k_max_saas_penalty = 45;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

bool contains_any(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return contains(text, n); });
}

// The catalog's patterns, compiled once; a pattern that does not compile stays null and its row
// is never matched.
const std::vector<std::unique_ptr<RE2>>& saas_patterns() {
  // Each pattern is stored at its catalog row's index, null included, so sovereign_stack can pair
  // patterns[i] with catalog[i]. RE2::Quiet stops a pattern that fails to compile from logging.
  static const std::vector<std::unique_ptr<RE2>> patterns = [] {
    std::vector<std::unique_ptr<RE2>> out;
    for (const SaasFingerprint& row : saas_catalog()) {
      auto re = std::make_unique<RE2>(re2::StringPiece(row.pattern.data(), row.pattern.size()),
                                      RE2::Quiet);
      out.push_back(re->ok() ? std::move(re) : nullptr);
    }
    return out;
  }();
  return patterns;
}

std::optional<std::string> cms_platform(std::string_view page) {
  struct Rule {
    std::initializer_list<std::string_view> needles;
    std::string_view label;
  };
  // Rules are tried in order and the first match wins: a page holding both wp-content and /_next/
  // is labelled WordPress. The needles are lowercase because they are tested against the
  // lowercased page.
  static const Rule rules[] = {
      {{"wp-content", "wp-includes"}, "WordPress Monolith"},
      {{"shopify", "myshopify.com"}, "Shopify Liquid Store"},
      {{"wix.com", "_wix_"}, "Wix Builder"},
      {{"webflow"}, "Webflow Hosted Site"},
      {{"__nuxt", "/_nuxt/"}, "Modern Nuxt Full-Stack"},
      {{"__next", "/_next/"}, "Next.js Application"},
  };
  for (const Rule& rule : rules) {
    if (contains_any(page, rule.needles)) return std::string(rule.label);
  }
  return std::nullopt;
}

// Starts at 75 with a viewport tag or 40 without one, loses 20 without ARIA hooks, and loses 40
// more, floored at 0, on a non-success status. For example, no viewport, no ARIA and a bad status
// give 40 - 20 = 20, then max(20 - 40, 0) = 0. Typography adds a strength but no points.
ScanPillar design_conversion(std::string_view page, bool status_ok) {
  ScanPillar p;
  int score = 0;
  if (contains(page, "<meta name=\"viewport\"")) {
    score = 75;
    p.strengths.emplace_back("Responsive viewport configuration detected");
  } else {
    score = 40;
    p.issues.emplace_back("Missing responsive viewport meta tag (fails basic mobile UX)");
  }
  if (!contains_any(page, {"aria-label", "role="})) {
    score -= 20;
    p.issues.emplace_back(
        "Zero ARIA attributes found: high risk of non-compliance with European Accessibility Act "
        "(EAA 2025)");
  } else {
    p.strengths.emplace_back("Basic accessibility ARIA hooks present");
  }
  if (contains_any(page, {"font-family", "fonts.googleapis.com"})) {
    p.strengths.emplace_back("Custom typography system loaded");
  }
  if (!status_ok) {
    score = std::max(score - 40, 0);
    p.issues.emplace_back("Server returned non-200 HTTP status during scan");
  }
  p.score = static_cast<std::uint32_t>(score);
  return p;
}

// The score starts at 80, drops to 50 for a WordPress or Wix label, then loses the SaaS penalty,
// so it stays between 5 and 80. For example, WordPress with two matched rows gives 50 - 20 = 30.
// The Server header and HSTS add only issues or strengths.
SovereignStackPillar sovereign_stack(std::string_view page, std::string_view server, bool hsts) {
  SovereignStackPillar p;
  const auto& catalog = saas_catalog();
  const auto& patterns = saas_patterns();
  const re2::StringPiece text(page.data(), page.size());
  for (std::size_t i = 0; i < catalog.size(); ++i) {
    // A row whose pattern did not compile is skipped. PartialMatch finds the pattern anywhere in
    // the page, and each matching row adds its monthly cost once.
    if (!patterns[i] || !RE2::PartialMatch(text, *patterns[i])) continue;
    const SaasFingerprint& row = catalog[i];
    p.detected_saas.push_back({std::string(row.name), std::string(row.category),
                               row.monthly_cost_eur, std::string(row.alternative)});
    p.total_monthly_saas_tax += row.monthly_cost_eur;
  }

  p.cms_platform = cms_platform(page);
  std::uint32_t score = 80;
  if (p.cms_platform) {
    const std::string& label = *p.cms_platform;
    if (contains(label, "WordPress") || contains(label, "Wix")) {
      score = 50;
      p.issues.push_back(fmt::format(
          "Heavy legacy CMS detected ({}) causing TTFB degradation and vendor lock-in", label));
    } else {
      p.strengths.push_back(fmt::format("Modern framework stack ({})", label));
    }
  }
  if (!server.empty()) {
    // Only the test is lowercased; the message quotes the header as it was received.
    if (contains_any(core::ascii_lower(server), {"apache", "php"})) {
      p.issues.push_back(fmt::format("Server header exposes legacy web stack ({})", server));
    } else {
      p.strengths.push_back(fmt::format("Edge reverse proxy detected ({})", server));
    }
  }
  const std::size_t found = p.detected_saas.size();
  if (found == 0) {
    p.strengths.emplace_back("Clean DOM without invasive commercial surveillance trackers");
  } else {
    p.issues.push_back(
        fmt::format("Accumulates \u20ac{}/mo in per-seat SaaS tax across {} tracking scripts",
                    p.total_monthly_saas_tax, found));
    // Six rows would cost 60 but are capped at 45, which keeps the unsigned subtraction within the
    // 50 or 80 start.
    score -= std::min<std::uint32_t>(static_cast<std::uint32_t>(found) * k_saas_penalty_per_row,
                                     k_max_saas_penalty);
  }
  if (hsts) {
    p.strengths.emplace_back("HSTS hardened transport layer active");
  } else {
    p.issues.emplace_back("Missing Strict-Transport-Security (HSTS) header");
  }
  p.score = score;
  return p;
}

AiVideoPillar ai_video(std::string_view page) {
  AiVideoPillar p;
  // The flag and video_type use different needle lists. A wistia.com embed sets the flag with no
  // type, which the strength shows as "Custom". A youtube.com link without /embed sets a type
  // without setting the flag.
  p.has_video_embed = contains_any(
      page, {"<video", "loom.com/embed", "player.vimeo.com", "youtube.com/embed", "wistia.com"});
  if (contains(page, "<video")) {
    p.video_type = "Native HTML5 Video";
  } else if (contains(page, "loom.com")) {
    p.video_type = "Loom Screen Recording";
  } else if (contains(page, "vimeo.com")) {
    p.video_type = "Vimeo Hosted Video";
  } else if (contains(page, "youtube.com")) {
    p.video_type = "YouTube Embed";
  }
  if (p.has_video_embed) {
    p.score = 85;
    p.issues.emplace_back(
        "Static video embed detected; missing interactive video AI chapters or programmatic "
        "personalization");
    p.strengths.push_back(
        fmt::format("Video presence verified ({})", p.video_type.value_or("Custom")));
  } else {
    p.score = 20;
    p.issues.emplace_back("Zero video content found on landing page");
    p.issues.emplace_back(
        "Landing experience relies strictly on static text walls, reducing conversion rate by up "
        "to 80%");
  }
  return p;
}

GeoPresencePillar geo_presence(std::string_view page, bool has_llms) {
  GeoPresencePillar p;
  // Open Graph counts only when both og:title and og:image appear. The score is 40 or 70, plus 30
  // with /llms.txt, so it runs from 40 to 100.
  if (contains(page, "og:title") && contains(page, "og:image")) {
    p.score = 70;
    p.open_graph_ready = true;
    p.strengths.emplace_back("Open Graph semantic tags present for social & AI scrapers");
  } else {
    p.score = 40;
    p.issues.emplace_back("Missing Open Graph metadata (og:title/og:image)");
  }
  if (has_llms) {
    p.score += 30;
    p.has_llms_txt = true;
    p.strengths.emplace_back(
        "GEO-ready: /llms.txt manifest exists for Perplexity, Gemini & ChatGPT crawlers");
  } else {
    p.issues.emplace_back(
        "No /llms.txt found: AI search engines (Perplexity, SearchGPT) cannot easily parse brand "
        "authority");
  }
  return p;
}

// The facts of one home page answer; a body that could not be read arrives empty, and the page
// text is then empty.
void read_home_page(const core::HttpResponse& response, bool over_https, PageFacts& facts) {
  facts.status_ok = core::is_success(response.status);
  facts.server = core::text_header(response, "server").value_or("");
  // HSTS is credited only over HTTPS; the plain HTTP fallback passes false here.
  facts.hsts = over_https && response.header("strict-transport-security") != nullptr;
  // The body is made valid UTF-8 before unicode_lower and the regexes read it.
  facts.page = core::to_valid_utf8(response.body);
}

}  // namespace

const std::vector<SaasFingerprint>& saas_catalog() {
  // Each row holds a name, a category, an RE2 pattern whose "|" separates alternatives, a monthly
  // cost in euros and an alternative. saas_patterns compiles the rows in this order and pairs them
  // by index.
  static const std::vector<SaasFingerprint> catalog = {
      {"HubSpot", "CRM / Livechat", "js.hs-scripts.com|hubspot.com", 450, "Orvikka"},
      {"Intercom", "Support Widget", "widget.intercom.io", 300, "Zantrelle"},
      {"Drift", "Sales Chatbot", "js.driftt.com", 500, "Zantrelle"},
      {"Hotjar", "Heatmaps / Session Recording", "static.hotjar.com", 180, "Brisolde"},
      {"FullStory", "Session Recording", "fullstory.com/s/fs.js", 350, "Brisolde"},
      {"Segment", "Customer Data Platform", "cdn.segment.com/analytics.js", 400, "kest-analytics"},
      {"Mixpanel", "Analytics", "cdn.mxpnl.com", 250, "kest-analytics"},
      {"Google Analytics 4", "Analytics & Tracking",
       "googletagmanager.com/gtag/js|google-analytics.com", 0, "kest-analytics"},
      {"Zendesk", "Customer Service", "ekr.zdassets.com", 200, "Zantrelle"},
      {"Calendly", "Scheduling", "calendly.com/assets/external/widget", 40, "Halvenor"},
      {"Typeform", "Lead Capture", "embed.typeform.com", 70, "Moskren"},
  };
  return catalog;
}

std::string_view urgency_label(std::uint32_t score) {
  // Thresholds are checked from the top down: 75 gives the critical label, 50 gives High Growth
  // Opportunity and 24 gives the minor label.
  if (score >= 75) return "Critical ROI Potential";
  if (score >= 50) return "High Growth Opportunity";
  if (score >= 25) return "Medium Optimization Window";
  return "Minor Fine-Tuning Required";
}

ScanReport analyze_prospect_page(const PageFacts& facts) {
  // Every pillar test reads this lowercased copy. The server header and the domain are passed on
  // unchanged.
  const std::string page = core::unicode_lower(facts.page);
  ScanReport r;
  r.domain = facts.domain;
  r.pillars.design_conversion = design_conversion(page, facts.status_ok);
  r.pillars.sovereign_stack = sovereign_stack(page, facts.server, facts.hsts);
  r.pillars.ai_video = ai_video(page);
  r.pillars.geo_presence = geo_presence(page, facts.has_llms);

  const std::uint32_t sum = r.pillars.design_conversion.score + r.pillars.sovereign_stack.score +
                            r.pillars.ai_video.score + r.pillars.geo_presence.score;
  // With the pillars as written, the scores sum to at most 75 + 80 + 85 + 100 = 340 and at least 0
  // + 5 + 20 + 40 = 65, so the opportunity score runs from 15 to 83. For example, a sum of 200
  // gives (400 - 200) / 4 = 50. The min keeps the unsigned subtraction from wrapping.
  r.opportunity_score = (400 - std::min<std::uint32_t>(sum, 400)) / 4;
  r.urgency = urgency_label(r.opportunity_score);

  const std::uint32_t total = r.pillars.sovereign_stack.total_monthly_saas_tax;
  const bool video = r.pillars.ai_video.has_video_embed;
  OfferSelection offers = select_offers(total, video, r.pillars.design_conversion.score);
  // The pitch is built from offers.primary before it is moved into the report below; the two steps
  // must stay in this order.
  r.cold_pitch =
      build_cold_pitch(r.domain, total, video, r.pillars.geo_presence.has_llms_txt, offers.primary);
  r.primary_offer = std::move(offers.primary);
  r.secondary_offers = std::move(offers.secondary);
  r.scanned_at = core::now_rfc3339();
  return r;
}

ScanReport scan_prospect(const core::HttpClient& http, std::string_view domain) {
  PageFacts facts;
  facts.domain = core::clean_report_domain(domain);
  // A domain that cleans to empty is refused before any request is made.
  if (facts.domain.empty()) throw core::AppError::invalid("Domain name cannot be empty");

  std::optional<core::HttpResponse> home;
  // The two requests run side by side, and each branch writes only its own variable (home or
  // facts.has_llms).
  const std::vector<std::function<void()>> branches = {
      [&] { home = core::get_report_page(http, fmt::format("https://{}", facts.domain)); },
      [&] {
        // Only the status counts: no more than the first chunk of the body is read.
        const core::HttpResponse llms =
            core::get_report_page(http, fmt::format("https://{}/llms.txt", facts.domain), 1);
        // Any status other than success leaves has_llms false.
        facts.has_llms = core::is_success(llms.status);
      },
  };
  // A branch that throws got no answer: `home` stays empty, `has_llms` false.
  core::fan_out(branches, branches.size(), [](const std::function<void()>& branch) { branch(); });

  // When the HTTPS request answered, its facts are read with HSTS allowed. Otherwise one plain
  // HTTP request is made, and only its failure is reported: as Invalid, carrying the HTTP error's
  // description when there is one and the error text otherwise.
  if (home) {
    read_home_page(*home, true, facts);
  } else {
    try {
      read_home_page(core::get_report_page(http, fmt::format("http://{}", facts.domain)), false,
                     facts);
    } catch (const core::AppError& e) {
      const std::string reason = e.http_error() ? e.http_error()->description() : e.text();
      throw core::AppError::invalid(
          fmt::format("Could not connect to {}: {}", facts.domain, reason));
    }
  }
  return analyze_prospect_page(facts);
}

}  // namespace kestrune::opportunities
