/*
 * Exercises analyze_prospect_page, which scores a fetched page's facts in four pillars: design and
 * conversion, stack, video, and GEO presence. From those pillars it derives the opportunity score,
 * the urgency label, the offers and the pitch, all without any network access. Each table case
 * builds its PageFacts through facts(), whose defaults are a 200 status, no Server header, no HSTS
 * and no llms.txt, so a case names only what it changes. The last test serialises a report to
 * compact and pretty JSON, with the clock pinned during analysis.
 */
#include "opportunities/scan.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "opportunities/opportunities_json.hpp"

namespace kestrune::opportunities {
namespace {

using Strings = std::vector<std::string>;

PageFacts facts(std::string page, bool status_ok = true, std::string server = "", bool hsts = false,
                bool has_llms = false) {
  // The domain is fixed to acme.com; the defaults keep the other pillars at their base scores.
  return PageFacts{"acme.com", std::move(page), status_ok, std::move(server), hsts, has_llms};
}

Strings saas_names(const ScanReport& r) {
  // Names come in catalog order, not page order: a page naming the second row's script first still
  // lists the first row first.
  Strings out;
  for (const auto& d : r.pillars.sovereign_stack.detected_saas) out.push_back(d.name);
  return out;
}

// Every catalog row's script on one page.
const std::string k_every_script =
    "js.hs-scripts.com widget.intercom.io js.driftt.com static.hotjar.com fullstory.com/s/fs.js "
    "cdn.segment.com/analytics.js cdn.mxpnl.com google-analytics.com ekr.zdassets.com "
    "calendly.com/assets/external/widget embed.typeform.com";

// The stack score is 80 minus 10 per script found, never more than 45 off. Two scripts give 60;
// eleven give 80 − 45 = 35. Matching ignores case, and a dot in a pattern matches any character.
TEST(AnalyzeProspectPage, SaasScriptsAreFoundAndPricedInCatalogOrder) {
  const struct {
    std::string name;
    std::string page;
    Strings found;
    std::uint32_t total;
    std::uint32_t score;
  } cases[] = {
      {"none", "<html></html>", {}, 0, 80},
      {"GA4 only costs nothing",
       "<script src=\"https://www.googletagmanager.com/gtag/js?id=G-1\">",
       {"Google Analytics 4"},
       0,
       70},
      {"HubSpot and Drift, any case",
       "<SCRIPT SRC=//JS.DRIFTT.COM/x></SCRIPT> hubspot.com",
       {"HubSpot", "Drift"},
       950,
       60},
      {"a pattern's dot is any character", "js-hs-scriptsXcom", {"HubSpot"}, 450, 70},
      {"every row: at most 45 off",
       k_every_script,
       {"HubSpot", "Intercom", "Drift", "Hotjar", "FullStory", "Segment", "Mixpanel",
        "Google Analytics 4", "Zendesk", "Calendly", "Typeform"},
       2740,
       35},
  };
  for (const auto& c : cases) {
    const ScanReport r = analyze_prospect_page(facts(c.page));
    EXPECT_EQ(saas_names(r), c.found) << c.name;
    EXPECT_EQ(r.pillars.sovereign_stack.total_monthly_saas_tax, c.total) << c.name;
    EXPECT_EQ(r.pillars.sovereign_stack.score, c.score) << c.name;
  }
  // A script priced at 0 still counts: it is listed, costs 10 stack points, and adds the tax issue
  // with a €0 figure.
  const ScanReport ga4 = analyze_prospect_page(facts("google-analytics.com"));
  const auto& d = ga4.pillars.sovereign_stack.detected_saas.at(0);
  EXPECT_EQ(d.category, "Analytics & Tracking");
  EXPECT_EQ(d.est_monthly_cost_eur, 0u);
  EXPECT_EQ(d.sovereign_alternative, "kest-analytics");
  EXPECT_EQ(ga4.pillars.sovereign_stack.issues,
            (Strings{"Accumulates \u20ac0/mo in per-seat SaaS tax across 1 tracking scripts",
                     "Missing Strict-Transport-Security (HSTS) header"}));
}

// Rules are tried in order, case-insensitively, and the first match names the platform. The two
// legacy platforms take 30 off the stack score (80 → 50); the others take nothing.
TEST(AnalyzeProspectPage, PlatformByTheFirstRuleThatMatches) {
  const struct {
    std::string page;
    std::optional<std::string> platform;
    std::uint32_t score;  // with no SaaS and no HSTS
  } cases[] = {
      {"", std::nullopt, 80},
      {"/wp-includes/x.js", "WordPress Monolith", 50},
      {"cdn.shopify.com wp-content", "WordPress Monolith", 50},  // rule order
      {"x.myshopify.com", "Shopify Liquid Store", 80},
      {"static.WIX.com", "Wix Builder", 50},
      {"webflow.js", "Webflow Hosted Site", 80},
      {"<div id=\"__nuxt\">", "Modern Nuxt Full-Stack", 80},
      {"/_next/static", "Next.js Application", 80},
  };
  for (const auto& c : cases) {
    const ScanReport r = analyze_prospect_page(facts(c.page));
    EXPECT_EQ(r.pillars.sovereign_stack.cms_platform, c.platform) << c.page;
    EXPECT_EQ(r.pillars.sovereign_stack.score, c.score) << c.page;
  }
  // A legacy platform plus every script gives 80 − 45 − 30 = 5, and the platform issue comes
  // first.
  const auto wp = analyze_prospect_page(facts("wp-content " + k_every_script));
  EXPECT_EQ(wp.pillars.sovereign_stack.score, 5u);
  EXPECT_EQ(wp.pillars.sovereign_stack.issues.at(0),
            "Heavy legacy CMS detected (WordPress Monolith) causing TTFB degradation and vendor "
            "lock-in");
  EXPECT_EQ(analyze_prospect_page(facts("/_next/")).pillars.sovereign_stack.strengths.at(0),
            "Modern framework stack (Next.js Application)");
}

// The Server header only adds text. A legacy server or a PHP marker gives an issue, an edge proxy
// gives a strength, and the score stays 80 for the legacy-server case.
TEST(AnalyzeProspectPage, ServerHeaderNamesTheStackWithoutChangingTheScore) {
  const auto apache = analyze_prospect_page(facts("", true, "Apache/2.4.62 (Debian)", true));
  EXPECT_EQ(apache.pillars.sovereign_stack.issues,
            (Strings{"Server header exposes legacy web stack (Apache/2.4.62 (Debian))"}));
  // With HSTS set and no scripts, the strengths are the clean-page one and then the HSTS one, and
  // no missing-HSTS issue is added.
  EXPECT_EQ(apache.pillars.sovereign_stack.strengths,
            (Strings{"Clean DOM without invasive commercial surveillance trackers",
                     "HSTS hardened transport layer active"}));
  EXPECT_EQ(apache.pillars.sovereign_stack.score, 80u);
  const auto php = analyze_prospect_page(facts("", true, "nginx PHP/8"));
  EXPECT_EQ(php.pillars.sovereign_stack.issues.at(0),
            "Server header exposes legacy web stack (nginx PHP/8)");
  const auto edge = analyze_prospect_page(facts("", true, "cloudflare"));
  EXPECT_EQ(edge.pillars.sovereign_stack.strengths.at(0),
            "Edge reverse proxy detected (cloudflare)");
}

// Design starts at 20. The viewport tag adds 35 and any aria or role attribute adds 20, so 20 + 35
// + 20 = 75. A non-200 status takes 40 off, and the result is floored at 0. Typography adds a
// strength but no points.
TEST(AnalyzeProspectPage, DesignScoreAndTheStatusRange) {
  const struct {
    std::string name;
    std::string page;
    bool status_ok;
    std::uint32_t score;
    Strings issues;
    Strings strengths;
  } cases[] = {
      {"viewport and aria",
       "<META NAME=\"viewport\" content=x><nav aria-label=m>",
       true,
       75,
       {},
       {"Responsive viewport configuration detected", "Basic accessibility ARIA hooks present"}},
      {"nothing",
       "",
       true,
       20,
       {"Missing responsive viewport meta tag (fails basic mobile UX)",
        "Zero ARIA attributes found: high risk of non-compliance with European Accessibility Act "
        "(EAA 2025)"},
       {}},
      {"typography only adds a strength",
       "role=x font-family: serif",
       true,
       40,
       {"Missing responsive viewport meta tag (fails basic mobile UX)"},
       {"Basic accessibility ARIA hooks present", "Custom typography system loaded"}},
      {"503 with a page",
       "<meta name=\"viewport\"><b role=x>",
       false,
       35,
       {"Server returned non-200 HTTP status during scan"},
       {"Responsive viewport configuration detected", "Basic accessibility ARIA hooks present"}},
      {"never below 0",
       "",
       false,
       0,
       {"Missing responsive viewport meta tag (fails basic mobile UX)",
        "Zero ARIA attributes found: high risk of non-compliance with European Accessibility Act "
        "(EAA 2025)",
        "Server returned non-200 HTTP status during scan"},
       {}},
  };
  for (const auto& c : cases) {
    const ScanPillar p =
        analyze_prospect_page(facts(c.page, c.status_ok)).pillars.design_conversion;
    EXPECT_EQ(p.score, c.score) << c.name;
    EXPECT_EQ(p.issues, c.issues) << c.name;
    EXPECT_EQ(p.strengths, c.strengths) << c.name;
  }
}

// Whether a video is embedded and which type is named come from separate checks: a watch link
// names a type without an embed, and a generic embed has no type. An embed scores 85; no embed
// scores 20. On a page matching two type patterns, the screen-recording type is named.
TEST(AnalyzeProspectPage, VideoEmbedAndTypeAreDecidedApart) {
  const struct {
    std::string page;
    bool embed;
    std::optional<std::string> type;
    std::uint32_t score;
  } cases[] = {
      {"", false, std::nullopt, 20},
      {"<a href=\"https://www.youtube.com/watch?v=x\">", false, "YouTube Embed", 20},
      {"https://www.youtube.com/embed/x", true, "YouTube Embed", 85},
      {"fast.wistia.com/embed/x", true, std::nullopt, 85},
      {"<VIDEO SRC=a.mp4>", true, "Native HTML5 Video", 85},
      {"player.vimeo.com loom.com/embed/y", true, "Loom Screen Recording", 85},
      {"vimeo.com/123", false, "Vimeo Hosted Video", 20},
  };
  for (const auto& c : cases) {
    const AiVideoPillar p = analyze_prospect_page(facts(c.page)).pillars.ai_video;
    EXPECT_EQ(p.has_video_embed, c.embed) << c.page;
    EXPECT_EQ(p.video_type, c.type) << c.page;
    EXPECT_EQ(p.score, c.score) << c.page;
  }
  const AiVideoPillar wistia = analyze_prospect_page(facts("wistia.com")).pillars.ai_video;
  // With no named type, the strength reads Custom.
  EXPECT_EQ(wistia.strengths, (Strings{"Video presence verified (Custom)"}));
  EXPECT_EQ(wistia.issues.size(), 1u);
  const AiVideoPillar none = analyze_prospect_page(facts("")).pillars.ai_video;
  EXPECT_EQ(none.issues,
            (Strings{"Zero video content found on landing page",
                     "Landing experience relies strictly on static text walls, reducing "
                     "conversion rate by up to 80%"}));
  EXPECT_TRUE(none.strengths.empty());
}

// GEO starts at 40. Open Graph needs both og:title and og:image, in any case, and adds 30; an
// llms.txt adds another 30.
TEST(AnalyzeProspectPage, GeoPresence) {
  const struct {
    std::string page;
    bool llms;
    std::uint32_t score;
    bool og;
  } cases[] = {
      {"", false, 40, false},
      {"og:title only", true, 70, false},
      {"OG:TITLE og:image", false, 70, true},
      {"og:title og:image", true, 100, true},
  };
  for (const auto& c : cases) {
    const GeoPresencePillar p =
        analyze_prospect_page(facts(c.page, true, "", false, c.llms)).pillars.geo_presence;
    EXPECT_EQ(p.score, c.score) << c.page;
    EXPECT_EQ(p.open_graph_ready, c.og) << c.page;
    EXPECT_EQ(p.has_llms_txt, c.llms) << c.page;
  }
}

TEST(AnalyzeProspectPage, OpportunityScoreEndsAndUrgency) {
  const std::string best =
      "<meta name=\"viewport\"><nav aria-label=x></nav><div id=\"__next\"></div>"
      "<video></video> og:title og:image";
  const ScanReport top = analyze_prospect_page(facts(best, true, "", true, true));
  EXPECT_EQ(top.pillars.design_conversion.score, 75u);
  EXPECT_EQ(top.pillars.sovereign_stack.score, 80u);
  EXPECT_EQ(top.pillars.ai_video.score, 85u);
  EXPECT_EQ(top.pillars.geo_presence.score, 100u);
  // The opportunity score is 100 minus the pillar average: (75 + 80 + 85 + 100) / 4 = 85, giving
  // 15.
  EXPECT_EQ(top.opportunity_score, 15u);
  EXPECT_EQ(top.urgency, "Minor Fine-Tuning Required");

  const ScanReport worst = analyze_prospect_page(facts("wp-content " + k_every_script, false));
  EXPECT_EQ(worst.pillars.design_conversion.score, 0u);
  EXPECT_EQ(worst.pillars.sovereign_stack.score, 5u);
  EXPECT_EQ(worst.pillars.ai_video.score, 20u);
  EXPECT_EQ(worst.pillars.geo_presence.score, 40u);
  // (0 + 5 + 20 + 40) / 4 = 16.25, and 100 − 16.25 = 83.75 comes out as 83.
  EXPECT_EQ(worst.opportunity_score, 83u);
  EXPECT_EQ(worst.urgency, "Critical ROI Potential");
  // A 2740 monthly total puts the migration offer first.
  EXPECT_EQ(worst.primary_offer.title, "Drovamir");

  // Bands are inclusive at their lower ends: 75 and up, 50 to 74, 25 to 49, and below 25. Each
  // edge is checked on both sides.
  const struct {
    std::uint32_t score;
    std::string label;
  } labels[] = {{100, "Critical ROI Potential"},    {75, "Critical ROI Potential"},
                {74, "High Growth Opportunity"},    {50, "High Growth Opportunity"},
                {49, "Medium Optimization Window"}, {25, "Medium Optimization Window"},
                {24, "Minor Fine-Tuning Required"}, {0, "Minor Fine-Tuning Required"}};
  for (const auto& l : labels) EXPECT_EQ(urgency_label(l.score), l.label) << l.score;
}

TEST(AnalyzeProspectPage, OffersAndPitchFollowTheFindings) {
  const ScanReport r = analyze_prospect_page(
      facts("js.hs-scripts.com js.driftt.com youtube.com/embed/x", true, "", true, true));
  // The two scripts total 450 + 500 = 950, so the migration is primary and its rationale shows 950
  // × 12 = 11400 a year.
  EXPECT_EQ(r.primary_offer.title, "Drovamir");
  EXPECT_NE(r.primary_offer.rationale.find("\u20ac11400/year"), std::string::npos);
  ASSERT_EQ(r.secondary_offers.size(), 3u);
  // The embed and the llms flag make the pitch call pass true for both of its flags.
  EXPECT_EQ(r.cold_pitch, build_cold_pitch("acme.com", 950, true, true, r.primary_offer));
}

TEST(ScanReportJson, CompactAndPrettyFormsInDeclaredOrder) {
  // The clock is pinned only around the analysis and reset before serialising, so scanned_at is
  // the time of analysis.
  core::set_clock_for_tests([] {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600) +
                                                 std::chrono::milliseconds(250));
  });
  // One script priced at 180 gives stack 80 − 10 = 70; a non-200 empty page gives design 0; no
  // video gives 20; no GEO signals give 40. (0 + 70 + 20 + 40) / 4 = 32.5, so the score is 67, and
  // with no video the retainer leads.
  const ScanReport r = analyze_prospect_page(facts("static.hotjar.com", false, "", false, false));
  core::set_clock_for_tests({});
  const std::string json = scan_report_to_compact_json(r);
  // The compact form keeps the struct's declared key order, not alphabetical order, writes null
  // for absent optionals, and leaves non-ASCII characters unescaped.
  const std::string expected_start =
      R"j({"domain":"acme.com","opportunity_score":67,"urgency":"High Growth Opportunity",)j"
      R"j("pillars":{"design_conversion":{"score":0,"issues":["Missing responsive viewport meta )j"
      R"j(tag (fails basic mobile UX)","Zero ARIA attributes found: high risk of non-compliance )j"
      R"j(with European Accessibility Act (EAA 2025)","Server returned non-200 HTTP status during )j"
      R"j(scan"],"strengths":[]},"sovereign_stack":{"score":70,"issues":["Accumulates €180/mo in )j"
      R"j(per-seat SaaS tax across 1 tracking scripts","Missing Strict-Transport-Security (HSTS) )j"
      R"j(header"],"strengths":[],"detected_saas":[{"name":"Hotjar","category":"Heatmaps / )j"
      R"j(Session Recording","est_monthly_cost_eur":180,"sovereign_alternative":"Brisolde"}],)j"
      R"j("total_monthly_saas_tax":180,"cms_platform":null},"ai_video":{"score":20,"issues":)j"
      R"j(["Zero video content found on landing page","Landing experience relies strictly on )j"
      R"j(static text walls, reducing conversion rate by up to 80%"],"strengths":[],)j"
      R"j("has_video_embed":false,"video_type":null},"geo_presence":{"score":40,"issues":)j"
      R"j(["Missing Open Graph metadata (og:title/og:image)","No /llms.txt found: AI search )j"
      R"j(engines (Perplexity, SearchGPT) cannot easily parse brand authority"],"strengths":[],)j"
      R"j("has_llms_txt":false,"open_graph_ready":false}},"primary_offer":{"title":"Pelisande",)j"
      R"j("price_eur":5000,"price_label":"€5,000 / month","rationale":"Upgrade your static text )j"
      R"j(pages to high-converting cinematic AI videos and dynamic product demonstrations.",)j"
      R"j("deliverables":["4x High-fidelity cinematic product videos / month","Multilingual )j"
      R"j(voice cloning & AI dubbing","Dynamic landing page interactive video player","Social )j"
      R"j(cutdowns for LinkedIn, YouTube, and X"]},"secondary_offers":[{"title":"Tamberlow",)j";
  // Only the head of the output is compared exactly; the pitch and the timestamp are checked
  // separately.
  EXPECT_EQ(json.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(json.find(R"("cold_pitch":"Hi there,\n\nWe recently audited acme.com using our )"
                      R"(sovereign diagnostic engine. While your core offering has clear )"
                      R"(traction, we identified several high-leverage growth bottlenecks — )"),
            std::string::npos);
  // scanned_at ends the object, with milliseconds and a +00:00 offset.
  EXPECT_TRUE(json.ends_with(R"(,"scanned_at":"2026-01-01T00:00:00.250+00:00"})")) << json;

  // The pretty form indents two spaces per level, puts a space after each colon, and writes empty
  // arrays as [].
  const std::string pretty = scan_report_to_json(r);
  EXPECT_TRUE(
      pretty.starts_with("{\n  \"domain\": \"acme.com\",\n  \"opportunity_score\": 67,\n  "
                         "\"urgency\": \"High Growth Opportunity\",\n  \"pillars\": {\n    "
                         "\"design_conversion\": {\n      \"score\": 0,\n"))
      << pretty;
  EXPECT_NE(pretty.find("\"strengths\": [],\n"), std::string::npos);
  EXPECT_EQ(pretty.back(), '}');
}

}  // namespace
}  // namespace kestrune::opportunities
