/*
 * Checks how the coach builds a growth plan. Pure helpers mark articles as published from a list
 * of URLs, pick the sprint's articles, and turn articles into ordered JSON. coach_strategy then
 * builds a whole report from an in-memory database and a fake HTTPS site. Domains that need DNS
 * are routed to a closed proxy port, so those tests never touch the network. Rows inserted by
 * add_site_with_wins supply the search-console quick wins, and the fake server's home page and
 * sitemap supply the brand name and the published URLs.
 */
#include "coach/strategy.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "coach/coach_helpers.hpp"
#include "coach/coach_json.hpp"
#include "coach/domain.hpp"
#include "core/json.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "support/env.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"

namespace kestrune::coach {
namespace {

using support::FakeResponse;
using support::FakeServer;
using Strings = std::vector<std::string>;

// Builds an article whose id equals its slug. It is unpublished unless asked, so tests can compare
// articles by id.
PillarArticle article(std::string slug, bool published = false) {
  PillarArticle a;
  a.id = slug;
  a.slug = std::move(slug);
  a.is_published = published;
  return a;
}

// A URL matches an article when it contains the slug, or when both hold "growth-playbook". URLs
// are tried in list order, so "seo-definitive-guide" takes the "-2" URL listed first, not the
// exact one listed last.
TEST(MarkPublished, FirstEntryHoldingTheSlugOrBothTheGrowthPlaybook) {
  std::vector<PillarArticle> articles = {article("crm-tools"), article("acme-com-growth-playbook"),
                                         article("seo-definitive-guide"), article("other")};
  mark_published(articles, {"https://acme.com/blog/seo-definitive-guide-2",
                            "https://acme.com/x/growth-playbook-old",
                            "https://acme.com/seo-definitive-guide"});
  EXPECT_FALSE(articles[0].is_published);
  EXPECT_EQ(articles[0].published_url, std::nullopt);
  EXPECT_TRUE(articles[1].is_published);  // both hold "growth-playbook"
  EXPECT_EQ(articles[1].published_url, "https://acme.com/x/growth-playbook-old");
  EXPECT_EQ(articles[2].published_url, "https://acme.com/blog/seo-definitive-guide-2");
  EXPECT_FALSE(articles[3].is_published);

  // An empty URL list leaves every article unpublished.
  std::vector<PillarArticle> untouched = {article("a")};
  mark_published(untouched, {});
  EXPECT_FALSE(untouched[0].is_published);
}

// The sprint takes the first two unpublished articles. If none is unpublished it takes the first
// two overall. It never tops up a single unpublished article with published ones.
TEST(BuildActiveSprint, FirstUnpublishedArticlesAndTheFirstBriefsAndTasks) {
  const auto briefs = build_video_briefs("acme.com", "", "");
  const auto tasks = build_task_backlog("acme.com", true, {});
  const struct {
    std::string name;
    std::vector<PillarArticle> articles;
    Strings chosen;
  } cases[] = {
      {"first two unpublished",
       {article("a", true), article("b"), article("c"), article("d")},
       {"b", "c"}},
      {"every one published",
       {article("a", true), article("b", true), article("c", true)},
       {"a", "b"}},
      {"one unpublished only", {article("a", true), article("b")}, {"b"}},
  };
  for (const auto& c : cases) {
    const ActiveSprint s = build_active_sprint("acme.com", c.articles, briefs, tasks);
    EXPECT_EQ(ids(s.pillar_articles), c.chosen) << c.name;
    EXPECT_EQ(s.sprint_number, 1u);
    EXPECT_EQ(s.estimated_days, 7u);
    EXPECT_EQ(s.video_briefs, briefs);
    // Briefs and tasks are copied into the sprint whole, whichever articles were chosen.
    EXPECT_EQ(s.build_tasks, tasks);  // three tasks: all of them
  }
  // With no articles at all, the sprint still carries three build tasks, and its theme and
  // objective embed the domain.
  const ActiveSprint s =
      build_active_sprint("acme.com", {}, briefs, build_task_backlog("acme.com", true, {{}, {}}));
  EXPECT_EQ(s.build_tasks.size(), 3u);
  EXPECT_EQ(s.theme, "Universal Organic Growth Sprint for acme.com");
  EXPECT_EQ(s.objective,
            "Execute technical crawl hygiene, target high-intent search queries, and deploy AI "
            "entity directives for acme.com.");
}

// Dots in the domain become dashes in ids, as in "acme-com-authority-pillar". The key
// "published_url" is written last, and only when set. An unpublished article ends at
// "is_published":false.
TEST(CoachJson, PublishedUrlOnlyWhenAnArticleHasOne) {
  std::vector<PillarArticle> articles = build_pillar_articles("acme.com", "", "", {}, {});
  mark_published(articles, {"https://acme.com/acme-com-growth-playbook"});
  EXPECT_EQ(core::dump_json(to_ordered_json(articles[0])).substr(0, 55),
            R"({"id":"acme-com-authority-pillar","domain_pillar":"2. T)");
  const std::string published = core::dump_json(to_ordered_json(articles[0]));
  EXPECT_TRUE(published.ends_with(
      R"("is_published":true,"published_url":"https://acme.com/acme-com-growth-playbook"})"))
      << published;
  const std::string unpublished = core::dump_json(to_ordered_json(articles[1]));
  EXPECT_TRUE(unpublished.ends_with(R"("outline_h2s":[],"key_takeaways":["Serving /llms.txt )"
                                    R"(and rich Organization schema ensures your brand is )"
                                    R"(accurately cited.","Regular AI mention tracking protects )"
                                    R"(brand sentiment in generative engine responses."],)"
                                    R"("is_published":false})"))
      << unpublished;
}

// A state over an in-memory database with the schema, and the given general client.
core::AppState state_with(std::shared_ptr<core::HttpClient> http) {
  core::AppState state;
  // ":memory:" gives each test a fresh database. Migrating before anything else means the sites
  // and gsc_rows tables exist for the inserts that follow.
  state.db = db::Pool::open(":memory:");
  auto conn = state.db->acquire();
  db::migrate(*conn);
  state.http = std::move(http);
  return state;
}

// Registers `domain` and gives it five striking-distance queries and one low-CTR page.
void add_site_with_wins(const core::AppState& state, const std::string& domain,
                        bool with_property) {
  auto conn = state.db->acquire();
  // The gsc_property column decides whether the audit reports the site as connected. The rows are
  // added in both cases.
  if (with_property) {
    conn->execute("INSERT INTO sites (domain, gsc_property, created_at) VALUES (?, 'sc', 0)",
                  domain);
  } else {
    conn->execute("INSERT INTO sites (domain, created_at) VALUES (?, 0)", domain);
  }
  const std::int64_t id = conn->last_insert_rowid();
  // Five queries sit at position 12 with no clicks and 101 to 105 impressions. "query 5", with
  // 105, has the most potential and is sorted first.
  for (int i = 1; i <= 5; ++i) {
    conn->execute(
        "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
        "VALUES (?, '2026-03-01', ?, 'https://acme.test/p', 0, ?, 12)",
        id, "query " + std::to_string(i), static_cast<std::int64_t>(100 + i));
  }
  // At position 3 this row is no striking-distance query. Its 1 click in 1000 impressions makes it
  // the low-CTR page behind the click-through task.
  conn->execute(
      "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
      "VALUES (?, '2026-03-01', 'acme', 'https://acme.test/guide', 1, 1000, 3)",
      id);
}

class StrategyTest : public ::testing::Test {
 protected:
  // The plan's domain is the fake server's host:port, so fetching the home page and sitemap
  // reaches it.
  std::string domain() const { return "127.0.0.1:" + std::to_string(server.port()); }

  // Declared before state, so the server exists before the state and its client are built.
  FakeServer server{FakeServer::Scheme::Https};
  core::AppState state = state_with(support::tls_general_client());
};

// The trailing slash is dropped from the report's domain. The sitemap URL holding
// "growth-playbook" marks the brand pillar as published.
TEST_F(StrategyTest, RegisteredSiteFeedsItsQuickWinsIntoThePlan) {
  add_site_with_wins(state, domain(), true);
  server.on("/", FakeResponse{200, "<title>Acme Title</title><h1>Acme</h1>", "text/html"});
  server.on("/sitemap.xml",
            FakeResponse{200,
                         "<urlset><loc>https://acme.test/docs/a</loc>"
                         "<loc>https://acme.test/blog/acme-growth-playbook</loc></urlset>"});

  const StrategyReport plain = coach_strategy(state, domain() + "/", std::nullopt);
  EXPECT_EQ(plain.domain, domain());
  EXPECT_TRUE(plain.audit.gsc_connected);
  EXPECT_EQ(plain.audit.striking_queries_count, 5u);
  // Four of the five striking queries (most potential first: query 5 first), the two clusters,
  // then the fixed pillars; the brand pillar is published.
  EXPECT_EQ(ids(plain.full_pillar_backlog),
            (Strings{"gsc-win-12-0", "gsc-win-12-1", "gsc-win-12-2", "gsc-win-12-3",
                     "cluster-pillar-0", "cluster-pillar-1",
                     "127-0-0-1:" + std::to_string(server.port()) + "-authority-pillar",
                     "127-0-0-1:" + std::to_string(server.port()) + "-geo-blueprint"}));
  EXPECT_EQ(plain.full_pillar_backlog[0].primary_keyword, "query 5");
  // Index 6 is the first fixed pillar, after four quick wins and two clusters. Its id keeps the
  // port's colon while the dots become dashes.
  const PillarArticle& brand = plain.full_pillar_backlog[6];
  EXPECT_TRUE(brand.is_published);
  EXPECT_EQ(brand.published_url, "https://acme.test/blog/acme-growth-playbook");
  // The brand name "Acme" comes from the fetched home page.
  EXPECT_EQ(brand.title, "The 2026 Sovereign Growth Playbook for Acme");
  // The sitemap was found: no crawl task; the low-CTR page gives the click-through task.
  ASSERT_EQ(plain.full_build_backlog.size(), 3u);
  EXPECT_EQ(plain.full_build_backlog[0].category, "SERP CTR Acceleration");
  // The sprint takes the first two unpublished pillars, which are both quick wins.
  EXPECT_EQ(ids(plain.active_sprint.pillar_articles), (Strings{"gsc-win-12-0", "gsc-win-12-1"}));
  EXPECT_EQ(plain.active_sprint.build_tasks, plain.full_build_backlog);
  EXPECT_EQ(plain.active_sprint.video_briefs, plain.full_video_backlog);
  EXPECT_EQ(plain.full_video_backlog[1].hook_script.rfind("Most tools in the Acme category", 0),
            0u);
}

// No sitemap is served here, so the crawl task comes first. With no site row, only the two fixed
// pillars remain.
TEST_F(StrategyTest, UnregisteredDomainGetsAPlanWithoutQuickWins) {
  server.on("/", FakeResponse{404, "<title>Missing page here</title><h1>Gone</h1>"});
  const StrategyReport r = coach_strategy(state, domain(), std::nullopt);
  EXPECT_FALSE(r.audit.gsc_connected);
  EXPECT_EQ(r.audit.striking_queries_count, 0u);
  ASSERT_EQ(r.full_pillar_backlog.size(), 2u);
  // A 404 home page gives no facts: the brand name is the domain.
  EXPECT_EQ(r.full_pillar_backlog[0].title, "The 2026 Sovereign Growth Playbook for " + domain());
  ASSERT_EQ(r.full_build_backlog.size(), 3u);  // crawl, schema, accessibility
  EXPECT_EQ(r.full_build_backlog[0].category, "Crawl & Indexation");
  EXPECT_EQ(r.active_sprint.pillar_articles.size(), 2u);
  EXPECT_EQ(r.active_sprint.build_tasks.size(), 3u);
}

// A site without a property still has its rows counted, yet it is reported as not connected.
TEST_F(StrategyTest, SiteWithoutPropertyOrWithBrokenQuickWins) {
  add_site_with_wins(state, domain(), false);
  const StrategyReport r = coach_strategy(state, domain(), std::nullopt);
  EXPECT_FALSE(r.audit.gsc_connected);
  EXPECT_EQ(r.audit.striking_queries_count, 5u);

  // A quick-wins failure is dropped: the site stays connected, without quick wins.
  {
    auto conn = state.db->acquire();
    // Setting a property and then dropping gsc_rows makes the quick-wins query fail.
    // coach_strategy still returns a report, now connected with zero queries and no quick-win
    // pillars.
    conn->execute("UPDATE sites SET gsc_property = 'sc'");
    conn->execute("DROP TABLE gsc_rows");
  }
  const StrategyReport broken = coach_strategy(state, domain(), std::nullopt);
  EXPECT_TRUE(broken.audit.gsc_connected);
  EXPECT_EQ(broken.audit.striking_queries_count, 0u);
  EXPECT_EQ(broken.full_pillar_backlog.size(), 2u);
}

// Requests to any host but 127.0.0.1 go to a proxy port where nothing listens, so names that
// would need DNS fail at once, without a lookup.
class NoNetworkTest : public ::testing::Test {
 protected:
  NoNetworkTest() {
    // closed_port gives a loopback port with no listener, so proxied requests are refused at once.
    const std::string proxy = "http://127.0.0.1:" + std::to_string(support::closed_port());
    // Both lowercase and uppercase names are set, which covers either spelling an HTTP library may
    // read.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      m_env.set(name, proxy);
  }
  testing::ScopedEnv m_env;
};

TEST_F(NoNetworkTest, WwwDomainFindsTheSiteRegisteredWithoutIt) {
  const core::AppState state = state_with(core::HttpClient::general());
  add_site_with_wins(state, "acme.test", true);
  const StrategyReport r = coach_strategy(state, "WWW.Acme.test", std::nullopt);
  EXPECT_EQ(r.domain, "www.acme.test");
  EXPECT_TRUE(r.audit.gsc_connected);
  EXPECT_EQ(r.audit.striking_queries_count, 5u);
  EXPECT_EQ(r.full_pillar_backlog.back().id, "www-acme-test-geo-blueprint");
}

// The plan keeps the lowercased scheme. The audit's domain drops both the scheme and the trailing
// slash.
TEST_F(NoNetworkTest, SchemeInCapitalsStaysInThePlanWhileTheAuditCleansItAgain) {
  const core::AppState state = state_with(core::HttpClient::general());
  const StrategyReport r = coach_strategy(state, "HTTPS://Acme.test/", std::nullopt);
  EXPECT_EQ(r.domain, "https://acme.test");
  EXPECT_EQ(r.audit.domain, "acme.test");
  EXPECT_EQ(r.active_sprint.theme, "Universal Organic Growth Sprint for https://acme.test");
}

// Input made only of spaces and slashes falls back to k_default_coach_domain, for both the plan
// and the audit.
TEST_F(NoNetworkTest, BlankDomainPlansForTheDefaultCoachDomain) {
  const core::AppState state = state_with(core::HttpClient::general());
  const StrategyReport r = coach_strategy(state, "  /// ", std::nullopt);
  EXPECT_EQ(r.domain, k_default_coach_domain);
  EXPECT_EQ(r.audit.domain, k_default_coach_domain);
  EXPECT_EQ(r.audit.overall_presence_score, 43u);
}

}  // namespace
}  // namespace kestrune::coach
