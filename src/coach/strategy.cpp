/*
 * Builds a domain's coach plan. It runs the audit, looks up the domain as a registered site for
 * its quick wins, and reads the home page's title and h1. These inputs then feed three backlog
 * builders. Articles already listed as published pillars are marked, and a short active sprint is
 * cut from the front of each backlog. The audit has to come first, since its topic clusters,
 * published pillars and sitemap URL shape the backlogs.
 */
#include "coach/strategy.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "coach/domain.hpp"
#include "coach/page_info.hpp"
#include "core/fetch.hpp"
#include "core/http_client.hpp"
#include "core/text.hpp"
#include "db/sites.hpp"
#include "wins/wins.hpp"

namespace kestrune::coach {

namespace {

// The first three constants are handed to wins::quick_wins as is: at least 20 impressions, at most
// 50 rows, over 28 days.
constexpr std::int64_t k_wins_min_impressions = 20;
constexpr std::int64_t k_wins_limit = 50;
constexpr std::uint32_t k_wins_days = 28;
// Sprint sizes: two articles, two video briefs, three build tasks.
constexpr std::size_t k_sprint_articles = 2;
constexpr std::size_t k_sprint_briefs = 2;
constexpr std::size_t k_sprint_tasks = 3;

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

template <class T>
std::vector<T> first(const std::vector<T>& items, std::size_t n) {
  // `n` is clamped to the list size, so asking for 3 of 2 items returns both.
  return std::vector<T>(items.begin(), items.begin() + std::min(n, items.size()));
}

// The quick wins of the registered site behind `domain`, if any; every failure reads as none.
struct SiteWins {
  bool registered = false;
  bool gsc_connected = false;
  std::optional<wins::WinsReport> report;
};

// The two failures are kept apart: a failed lookup leaves the domain unregistered, while a failed
// quick-wins run leaves a registered site with no report.
SiteWins site_wins(db::Pool& pool, std::string_view domain) {
  SiteWins out;
  std::optional<db::Site> site;
  try {
    site = db::get_site(pool, domain);
  } catch (const std::exception&) {
    return out;  // a failed lookup counts as an unregistered domain
  }
  if (!site) return out;
  out.registered = true;
  out.gsc_connected = site->gsc_property.has_value();
  try {
    out.report =
        wins::quick_wins(pool, site->id, k_wins_min_impressions, k_wins_limit, k_wins_days);
  } catch (const std::exception&) {
    // A site without quick wins.
  }
  return out;
}

PageInfo home_page_info(const core::HttpClient& http, std::string_view domain) {
  try {
    // Only the https home page is tried, and a non-2xx answer or body error falls through to empty
    // facts.
    core::HttpResponse home = core::get_report_page(http, fmt::format("https://{}", domain));
    if (core::is_success(home.status) && !home.body_error)
      return extract_page_info(core::to_valid_utf8(home.body));
  } catch (const std::exception&) {
    // No answer: no page facts.
  }
  return {};
}

}  // namespace

void mark_published(std::vector<PillarArticle>& articles,
                    const std::vector<std::string>& published_pillars) {
  for (PillarArticle& article : articles) {
    for (const std::string& entry : published_pillars) {
      // The second clause lets any slug containing "growth-playbook" match an entry that contains
      // "growth-playbook", even when the rest of the slug differs.
      if (contains(entry, article.slug) ||
          (contains(article.slug, "growth-playbook") && contains(entry, "growth-playbook"))) {
        article.is_published = true;
        article.published_url = entry;
        // The first matching entry wins for each article, but one entry may still mark several
        // articles.
        break;
      }
    }
  }
}

ActiveSprint build_active_sprint(std::string_view domain,
                                 const std::vector<PillarArticle>& articles,
                                 const std::vector<VideoBrief>& briefs,
                                 const std::vector<BuildTask>& tasks) {
  ActiveSprint sprint;
  sprint.theme = fmt::format("Universal Organic Growth Sprint for {}", domain);
  sprint.objective = fmt::format(
      "Execute technical crawl hygiene, target high-intent search queries, and deploy AI entity "
      "directives for {}.",
      domain);
  for (const PillarArticle& article : articles) {
    if (sprint.pillar_articles.size() == k_sprint_articles) break;
    // Example: with three articles where the first is published, the sprint takes the second and
    // third.
    if (!article.is_published) sprint.pillar_articles.push_back(article);
  }
  // The fallback also covers an empty article list, which leaves the sprint with no articles.
  if (sprint.pillar_articles.empty()) sprint.pillar_articles = first(articles, k_sprint_articles);
  sprint.video_briefs = first(briefs, k_sprint_briefs);
  sprint.build_tasks = first(tasks, k_sprint_tasks);
  return sprint;
}

StrategyReport coach_strategy(const core::AppState& state, std::string_view domain,
                              const std::optional<std::string>& sitemap) {
  StrategyReport r;
  // The domain is normalised once, so the audit, the site lookup and the home page request all use
  // the same text.
  r.domain = normalize_coach_domain(domain);
  r.audit = coach_audit(*state.http, r.domain, sitemap);

  const SiteWins site = site_wins(*state.db, r.domain);
  std::vector<wins::StrikingQuery> striking;
  std::vector<wins::LowCtrPage> low_ctr;
  if (site.registered) {
    // An unregistered domain keeps whatever gsc_connected the audit itself set.
    r.audit.gsc_connected = site.gsc_connected;
    if (site.report) {
      striking = site.report->striking_distance;
      low_ctr = site.report->low_ctr_pages;
      r.audit.striking_queries_count = striking.size();
    }
  }

  const PageInfo info = home_page_info(*state.http, r.domain);
  r.full_pillar_backlog =
      build_pillar_articles(r.domain, info.title, info.h1, r.audit.topic_clusters, striking);
  mark_published(r.full_pillar_backlog, r.audit.published_pillars);
  r.full_video_backlog = build_video_briefs(r.domain, info.title, info.h1);
  // The second argument is true when the audit accepted no sitemap.
  r.full_build_backlog = build_task_backlog(r.domain, !r.audit.sitemap_url.has_value(), low_ctr);
  r.active_sprint = build_active_sprint(r.domain, r.full_pillar_backlog, r.full_video_backlog,
                                        r.full_build_backlog);
  r.generated_at = core::now_rfc3339();
  return r;
}

}  // namespace kestrune::coach
