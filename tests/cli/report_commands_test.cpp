// The `scan` and `coach` commands: their text forms from fixed reports, and the real binary
// against fakes on 127.0.0.1 (the scan's plain-http fallback, a coached domain that answers
// nothing, a sitemap served over http).
#include "cli/report_commands.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "cli/cli_fixture.hpp"
#include "coach/audit.hpp"
#include "coach/backlogs.hpp"
#include "coach/coach_json.hpp"
#include "coach/domain.hpp"
#include "core/http_client.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "opportunities/opportunities_json.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"

namespace kestrune::cli {
namespace {

using nlohmann::ordered_json;
using support::FakeResponse;
using support::FakeServer;
using testing::describe;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// The scan text of a plain page with Drift, no video and no llms file, for domain {D}.
const char* const k_scan_text =
    "\U0001F989 Quarnholt Opportunity Report: {D}\n"
    "Score: 62/100 (High Growth Opportunity)\n"
    "Recommended Offer: Drovamir (\u20ac18,000 one-off (30 days))\n"
    "Estimated SaaS Tax: \u20ac500/mo\n"
    "AI Video Embed: None\n"
    "GEO (/llms.txt): Missing\n"
    "\n"
    "Cold Outreach Pitch:\n"
    "Hi there,\n"
    "\n"
    "We recently audited {D} using our sovereign diagnostic engine. While your core offering has "
    "clear traction, we identified several high-leverage growth bottlenecks \u2014 specifically "
    "paying ~\u20ac500/mo (\u20ac6000/yr) in third-party SaaS seats that could easily run natively "
    "on your own server and a text-heavy landing flow missing cinematic video explanations and "
    "zero GEO readiness (/llms.txt missing for Perplexity and ChatGPT crawlers).\n"
    "\n"
    "At Quarnholt, we build sovereign, high-velocity digital products. We propose partnering via "
    "our **Drovamir** (\u20ac18,000 one-off (30 days)) to eliminate these leaks, deliver "
    "sub-second performance, and capture immediate conversions.\n"
    "\n"
    "Would you be open to a 10-minute walkthrough this Thursday to review the specific "
    "architecture findings?\n"
    "\n"
    "Best regards,\n"
    "Elin Varga\n"
    "Founder & Lead Architect, Quarnholt\n"
    "https://example.com\n"
    "\n";
// The page holds a single third-party script tag. The report on it is k_scan_text, with the 500
// per month SaaS figure and neither a video nor an llms file.
const char* const k_drift_page = "<script src=\"https://js.driftt.com/include/x.js\"></script>";

// The first input, this page with the last two flags false, must render exactly k_scan_text. The
// second, a video embed with both flags true and no script tag, shows Yes, Ready and a zero SaaS
// figure.
TEST(ScanText, SevenWritesEndingWithAnEmptyLine) {
  const auto report =
      opportunities::analyze_prospect_page({"{D}", k_drift_page, true, "", false, false});
  EXPECT_EQ(scan_text(report), k_scan_text);
  auto ready =
      opportunities::analyze_prospect_page({"{D}", "youtube.com/embed/x", true, "", true, true});
  const std::string text = scan_text(ready);
  EXPECT_NE(text.find("\nAI Video Embed: Yes\nGEO (/llms.txt): Ready\n"), std::string::npos);
  EXPECT_NE(text.find("\nEstimated SaaS Tax: \u20ac0/mo\n"), std::string::npos);
}

// A small plan whose items show every line of the backlog forms.
coach::StrategyReport small_plan() {
  // Each list appears once filled and once empty, so both forms of every block are compared below.
  coach::StrategyReport r;
  r.domain = "acme.com";
  coach::PillarArticle a;
  a.title = "T1";
  a.domain_pillar = "P1";
  a.primary_keyword = "k1";
  a.search_intent = "si";
  a.target_audience = "ta";
  a.conversion_offer = "co";
  a.geo_prompt_target = "geo";
  a.outline_h2s = {"H one", "H two"};
  // A copy of the first article with no outline shows that an empty outline drops its heading line
  // entirely.
  coach::PillarArticle b = a;
  b.title = "T2";
  b.outline_h2s.clear();
  r.full_pillar_backlog = {a, b};
  coach::VideoBrief v;
  v.title = "V";
  v.video_format = "F";
  v.target_duration_mins = 7;
  v.hook_script = "hook";
  v.visual_proof_on_screen = "proof";
  v.cutdown_short_hooks = {"short"};
  v.youtube_cta = "cta";
  r.full_video_backlog = {v};
  coach::BuildTask t;
  t.priority = "P0";
  t.title = "Task";
  t.category = "Cat";
  t.estimated_hours = 3;
  t.domain_pillar = "Pil";
  t.rationale = "why";
  t.deliverables = {"d1"};
  t.expected_seo_impact = "impact";
  // A copy of the task with no deliverables shows that, unlike the outline, the Deliverables
  // heading is still printed over an empty list.
  coach::BuildTask u = t;
  u.deliverables.clear();
  r.full_build_backlog = {t, u};
  return r;
}

TEST(CoachText, BacklogForms) {
  const coach::StrategyReport plan = small_plan();
  Coach args;
  args.pillar = true;
  // Two articles are printed, each ending with a blank line; T2 has no Outline Structure line at
  // all.
  EXPECT_EQ(coach_text(plan, args),
            "\U0001F4DA QUARNHOLT SEO PILLAR CONTENT BLUEPRINTS\n\n"
            "### T1 (P1)\n- Target Keyword: `k1`\n- Search Intent: si\n- Target Audience: ta\n"
            "- Conversion Offer: co\n- GEO Citation Target: \"geo\"\n- Outline Structure:\n"
            "    \u2022 H one\n    \u2022 H two\n\n"
            "### T2 (P1)\n- Target Keyword: `k1`\n- Search Intent: si\n- Target Audience: ta\n"
            "- Conversion Offer: co\n- GEO Citation Target: \"geo\"\n\n");
  args.video = true;  // --pillar comes first
  // rfind anchored at position 0 returns 0 only when the text begins with the heading.
  EXPECT_EQ(coach_text(plan, args).rfind("\U0001F4DA QUARNHOLT SEO", 0), 0u);
  args.pillar = false;
  args.build = true;  // --video comes before --build
  // The video brief prints its Core Talking Points heading even with nothing under it, and it
  // quotes the hook and each short.
  EXPECT_EQ(coach_text(plan, args),
            "\U0001F3A5 QUARNHOLT VIDEO PROOF & YOUTUBE STUDIO BRIEFS\n\n"
            "### V (F)\n- Target Duration: ~7 mins\n- 0-15s Hook Script:\n  \"hook\"\n"
            "- On-Screen Proof: proof\n- Core Talking Points:\n- Vertical Shorts Cutdown Hooks:\n"
            "    \u2022 \"short\"\n- YouTube CTA: cta\n\n");
  args.video = false;
  EXPECT_EQ(coach_text(plan, args),
            "\U0001F6E0\uFE0F QUARNHOLT SOVEREIGN BUILD BACKLOG\n\n"
            "### [P0] Task (Cat)\n- Estimated Effort: ~3 hours | Pillar: Pil\n- Rationale: why\n"
            "- Deliverables:\n    \u2022 d1\n- Expected Impact: impact\n\n"
            "### [P0] Task (Cat)\n- Estimated Effort: ~3 hours | Pillar: Pil\n- Rationale: why\n"
            "- Deliverables:\n- Expected Impact: impact\n\n");
  args.json = true;  // --json wins over every other flag
  // The JSON form is the plan's JSON with a single line feed added.
  EXPECT_EQ(coach_text(plan, args), coach::strategy_report_to_json(plan) + "\n");

  // An empty report still prints the heading and blank line of the chosen form.
  coach::StrategyReport empty;
  Coach build_only;
  build_only.build = true;
  EXPECT_EQ(coach_text(empty, build_only),
            "\U0001F6E0\uFE0F QUARNHOLT SOVEREIGN BUILD BACKLOG\n\n");
}

// The summary of a domain where every request fails, with {D} for the domain.
const char* const k_summary =
    "\U0001F989 QUARNHOLT GROWTH COACH: EXECUTIVE SPRINT & PRESENCE AUDIT\n"
    "Domain: {D}\n"
    "Overall Presence Health: 43/100\n"
    "\n\U0001F4CA Expert Pillar Health:\n"
    "  \u2022 1. Technical & Crawl Infrastructure: 40/100\n"
    "  \u2022 2. Topical Authority & Content Clusters: 50/100\n"
    "  \u2022 3. Google Quick Wins & SERP Acceleration: 60/100\n"
    "  \u2022 4. GEO & Conversion Velocity: 25/100\n"
    "\n\U0001F3AF Active Sprint #1: Universal Organic Growth Sprint for {D}\n"
    "Objective: Execute technical crawl hygiene, target high-intent search queries, and deploy AI "
    "entity directives for {D}.\n"
    "\n\U0001F4DD Pillar Articles To Write (2):\n"
    "  \u2022 \"The 2026 Sovereign Growth Playbook for {D}\" (Keyword: `{D} review and features`) "
    "-> "
    "CTA: Get started with {D}\n"
    "  \u2022 \"Generative Engine Optimization (GEO): How {D} Can Dominate AI Search Answers\" "
    "(Keyword: `{D} ai engine search visibility`) -> CTA: Audit and deploy GEO architecture on "
    "{D}\n"
    "\n\U0001F3AC Video Proof Assets To Record (2):\n"
    "  \u2022 \"Inside {D}: 3-Minute Walkthrough & Value Breakdown\" (YouTube 16:9 Long-Form (6-8 "
    "mins) + 2 Vertical Shorts) -> Hook: \"If you visit {D} right now, here is what you need to "
    "know in under 60 seconds. In this video, we break down the core features, architecture, and "
    "real results.\"\n"
    "  \u2022 \"The Competitive Advantage: Why {D} Outperforms Traditional Alternatives\" (YouTube "
    "16:9 Breakdown (8-10 mins) + 3 Vertical Shorts) -> Hook: \"Most tools in the {D} category are "
    "bloated, slow, and expensive. In this teardown, we compare {D} directly against market "
    "alternatives to see which one delivers real ROI.\"\n"
    "\n\u26A1 Sovereign Build Tasks (3):\n"
    "  \u2022 [P0 - Critical] Deploy Dynamic XML Sitemap & robots.txt Directive for {D} (3 hrs)\n"
    "  \u2022 [P1 - High] Deploy /llms.txt & Organization JSON-LD for {D} (2 hrs)\n"
    "  \u2022 [P1 - High] Audit Mobile Tap Targets (44px) & Contrast Compliance on {D} (4 hrs)\n"
    "\n\U0001F4A1 Coach Recommendations:\n"
    "  \U0001F449 Generate a dynamic XML sitemap for {D} and submit to Google Search Console.\n"
    "  \U0001F449 Audit tap targets (>= 44x44px) and color contrast to satisfy WCAG 2.2 AA / EAA "
    "compliance.\n"
    "  \U0001F449 Add a single <h1> heading defining {D}'s primary value proposition.\n"
    "  \U0001F449 Draft an enticing 150-character meta description with a high-intent commercial "
    "CTA.\n"
    "  \U0001F449 Expand <title> to include primary high-intent search query and brand name for "
    "{D}.\n"
    "  \U0001F449 Deploy an /llms.txt file on {D} to enable AI answer engines to cite your brand "
    "accurately.\n"
    "  \U0001F449 Inject Organization, WebSite, and BreadcrumbList JSON-LD to qualify for Google "
    "rich cards.\n"
    "  \U0001F449 Embed a high-retention 60-90s product walkthrough or demo video on {D}.\n"
    "\n(Tip: Run `kestrune coach --pillar`, `kestrune coach --video`, or `kestrune coach --build` "
    "for complete briefs)\n";

class ReportCommandsTest : public testing::CliTest {
 protected:
  // Requests to hosts other than 127.0.0.1 go to a port where nothing listens.
  void keep_off_the_network() {
    // Both spellings are set because a client may read either. The closed port makes any proxied
    // request fail at once instead of reaching a real host.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(support::closed_port());
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      env()[name] = proxy;
  }
  // Nothing listens at this address, so every request to it is refused; it serves as the domain
  // that answers nothing.
  const std::string m_closed = "127.0.0.1:" + std::to_string(support::closed_port());
};

TEST_F(ReportCommandsTest, ScanFallsBackToPlainHttpAndPrintsTheTextReport) {
  FakeServer site;  // plain http: the https attempts fail their handshakes
  site.on("/", FakeResponse{200, k_drift_page, "text/html"});
  const std::string domain = "127.0.0.1:" + std::to_string(site.port());
  // The domain is given with blanks, a scheme and a slash. The report names just the host and
  // port, so the scan strips the rest before fetching.
  const auto r = run_db({"scan", " http://" + domain + "/ "});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, replace_all(k_scan_text, "{D}", domain));
  EXPECT_EQ(r.err, "");

  const auto json = run_db({"scan", domain, "--json"});
  ASSERT_EQ(json.status, 0) << describe(json);
  ASSERT_EQ(json.out.back(), '\n');
  // The JSON output is one document plus a line feed. Its scanned_at differs on every run, so it
  // is copied into the expected report before the exact comparison.
  const auto report = ordered_json::parse(json.out);
  const std::string stamp = report["scanned_at"];
  auto expected =
      opportunities::analyze_prospect_page({domain, k_drift_page, true, "", false, false});
  expected.scanned_at = stamp;
  EXPECT_EQ(json.out, opportunities::scan_report_to_json(expected) + "\n");
  // The stamp carries a zero UTC offset, written as +00:00.
  EXPECT_EQ(stamp.substr(stamp.size() - 6), "+00:00");
}

TEST_F(ReportCommandsTest, ScanFailures) {
  const auto none = run_db({"scan", m_closed});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  // An unreachable host fails with status 1 and one line that names the address and the transport
  // error.
  EXPECT_EQ(none.err, "Error: Invalid(\"Could not connect to " + m_closed +
                          ": Couldn't connect to server\")\n");
  // Each of these normalises to an empty domain and is rejected before any connection, with or
  // without --json.
  for (const char* blank : {"///", "   ", "https://"}) {
    const auto r = run_db({"scan", blank, "--json"});
    EXPECT_EQ(r.status, 1) << blank;
    EXPECT_EQ(r.err, "Error: Invalid(\"Domain name cannot be empty\")\n") << blank;
  }
}

TEST_F(ReportCommandsTest, CoachSummaryOfADomainThatAnswersNothing) {
  // Every request fails, yet coach ends with status 0 and prints the summary; the fixed scores in
  // k_summary are those of a domain that answered nothing.
  const auto r = run_db({"coach", "https://" + m_closed + "/"});
  EXPECT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, replace_all(k_summary, "{D}", m_closed));
  EXPECT_EQ(r.err, "");
}

TEST_F(ReportCommandsTest, CoachFlagsChooseTheForm) {
  // The same plan in-process: its forms must match what the binary prints.
  core::AppState state;
  // The in-memory pool is migrated inside its own block, so that connection leaves scope before
  // coach_strategy uses the pool.
  state.db = db::Pool::open(":memory:");
  {
    auto conn = state.db->acquire();
    db::migrate(*conn);
  }
  state.http = core::HttpClient::general();
  // The plan uses the same closed address as the binary, so the plan built here and the one the
  // binary builds should print alike.
  const coach::StrategyReport plan = coach::coach_strategy(state, m_closed, std::nullopt);
  auto flags = [](bool pillar, bool video, bool build) {
    Coach args;
    args.pillar = pillar;
    args.video = video;
    args.build = build;
    return args;
  };
  // Each row pairs command-line flags with the Coach flags they set. The --build --video row shows
  // that the printed form follows the fixed order, not the order typed.
  const struct {
    std::vector<std::string> args;
    Coach flags;
  } cases[] = {
      {{"--pillar"}, flags(true, false, false)},
      {{"--build", "--video"}, flags(false, true, true)},
      {{"--build"}, flags(false, false, true)},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"coach", m_closed};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run_db(args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, coach_text(plan, c.flags)) << c.args.at(0);
  }
  // With --video alone, the video form is printed.
  EXPECT_EQ(run_db({"coach", m_closed, "--video"}).out.rfind("\U0001F3A5 QUARNHOLT VIDEO", 0), 0u);

  const auto json = run_db({"coach", m_closed, "--pillar", "--json"});
  ASSERT_EQ(json.status, 0) << describe(json);
  auto printed = ordered_json::parse(json.out);
  // 43 is the overall score shown in k_summary, and the two pillar articles match its list.
  EXPECT_EQ(printed["audit"]["overall_presence_score"], 43);
  EXPECT_EQ(printed["full_pillar_backlog"].size(), 2u);
  // Apart from the two stamps, the document is the plan's pretty JSON.
  coach::StrategyReport same = plan;
  same.generated_at = printed["generated_at"];
  same.audit.audited_at = printed["audit"]["audited_at"];
  EXPECT_EQ(json.out, coach::strategy_report_to_json(same) + "\n");
}

TEST_F(ReportCommandsTest, CoachReadsASitemapGivenOverHttp) {
  FakeServer maps;
  // The sitemap is served over plain http and holds one URL entry.
  maps.on("/map.xml", FakeResponse{200,
                                   "<urlset><url><loc>https://x.test/docs/a</loc><lastmod>1"
                                   "</lastmod></url></urlset>"});
  const auto r = run_db({"coach", m_closed, "--sitemap", maps.url("/map.xml"), "--build"});
  EXPECT_EQ(r.status, 0) << describe(r);
  // Once a sitemap is found, the sitemap task leaves the build backlog while the llms task stays
  // at P1.
  EXPECT_EQ(r.out.find("Deploy Dynamic XML Sitemap"), std::string::npos);
  EXPECT_NE(r.out.find("### [P1 - High] Deploy /llms.txt & Organization JSON-LD for " + m_closed),
            std::string::npos);
  const auto json = run_db({"coach", m_closed, "--sitemap", maps.url("/map.xml"), "--json"});
  const auto printed = ordered_json::parse(json.out);
  // The audit records the sitemap's address, and the first pillar comes out with the id
  // cluster-pillar-0.
  EXPECT_EQ(printed["audit"]["sitemap_url"], maps.url("/map.xml"));
  EXPECT_EQ(printed["full_pillar_backlog"][0]["id"], "cluster-pillar-0");
}

TEST_F(ReportCommandsTest, CoachWithoutADomainCoachesTheDefaultOne) {
  // This keeps the default domain's requests off the network: they fail like those to m_closed, so
  // the output is k_summary with the default domain filled in.
  keep_off_the_network();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"coach"}, std::vector<std::string>{"coach", "//"}}) {
    // Both forms, no domain at all and // (empty once the slashes are stripped), select the
    // default domain.
    const auto r = run_db(args);
    EXPECT_EQ(r.status, 0) << describe(r);
    EXPECT_EQ(r.out, replace_all(k_summary, "{D}", std::string(coach::k_default_coach_domain)));
  }
}

}  // namespace
}  // namespace kestrune::cli
