/*
 * Runs one sitemap check end to end and wraps it as a claimable background run. run_sitemap_check
 * picks the starting sitemaps and reads robots.txt from the same root. It walks sitemap files
 * depth first with limits, deduplicates entries by normalized URL, checks pages in parallel
 * through check_sitemap_page and stores the results with an outcome summary. finish_sitemap_run
 * records a failure on the run row. sitemap_check_run packages that with failure logging and a
 * release step for rows that never start; the claim, start and now entry points differ in how the
 * run row is created and where the run executes. set_sitemap_url validates and stores the URL the
 * check starts from.
 */
#include "sitemap/run.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/fan_out.hpp"
#include "core/fetch.hpp"
#include "core/log.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "sitemap/parse.hpp"
#include "sitemap/store.hpp"

namespace kestrune::sitemap {

namespace {

constexpr std::string_view k_target = "kestrune::sitemap";

// Holds what walk_sitemaps gathers: every sitemap URL it attempted, the page entries of non-index
// files in read order, and one error text per unreadable file.
struct Walk {
  std::vector<std::string> sitemaps;
  std::vector<SitemapEntry> entries;
  std::vector<std::string> errors;
};

// Reads the sitemap files depth first from the end of `pending`.
Walk walk_sitemaps(const core::HttpClient& client, std::vector<std::string> pending) {
  Walk walk;
  std::unordered_set<std::string> visited;
  while (!pending.empty()) {
    std::string url = std::move(pending.back());
    pending.pop_back();
    // Limits are checked before each file, so the last file read can push the entries past 5,000;
    // the run trims them afterwards.
    if (walk.sitemaps.size() >= k_max_sitemap_files || walk.entries.size() >= k_max_page_urls) {
      break;
    }
    // Duplicates are found by exact text, not by normalized form, which stops an index that lists
    // itself from looping.
    if (!visited.insert(url).second) continue;
    // A URL is recorded before it is fetched, so failed files also appear among the run's
    // sitemaps.
    walk.sitemaps.push_back(url);
    std::optional<core::FetchedPage> page;
    try {
      page = core::fetch_page(client, url);
    } catch (...) {
      walk.errors.push_back(url + ": " + core::caught_error().text());
      continue;
    }
    if (page->status != 200) {
      walk.errors.push_back(url + " returned HTTP " + std::to_string(page->status));
      continue;
    }
    ParsedSitemap parsed = parse_sitemap_xml(page->body);
    if (parsed.is_index) {
      // Children are pushed in document order and taken from the back, so the last child of an
      // index is read first.
      for (auto& entry : parsed.entries) pending.push_back(std::move(entry.loc));
    } else {
      for (auto& entry : parsed.entries) walk.entries.push_back(std::move(entry));
    }
  }
  return walk;
}

RobotsRules read_robots(const core::HttpClient& client, const core::Url& base) {
  const auto robots_url = core::Url::parse("robots.txt", &base);
  if (!robots_url) return {};
  try {
    auto page = core::fetch_page(client, robots_url->href());
    if (page.status == 200) return parse_robots_txt(page.body);
  } catch (...) {
    // An unreadable robots.txt counts as an empty one.
  }
  return {};
}

}  // namespace

void run_sitemap_check(const core::AppState& state, const db::Site& site, std::int64_t run_id,
                       const RunTuning& tuning) {
  db::Pool& pool = *state.db;
  const core::HttpClient& client = *state.check_http;
  const auto stored = stored_sitemap_url(pool, site.id);

  std::optional<core::Url> base;
  if (stored) {
    const auto parsed = core::Url::parse(*stored);
    if (!parsed) throw core::AppError::invalid(k_invalid_sitemap_url_message);
    base = core::Url::parse("/", &*parsed);
    if (!base) throw core::AppError::invalid(k_invalid_sitemap_url_message);
  } else {
    base = site_base_url(site.domain);
  }

  // Every page check reads this one const object, and nothing writes it after this line.
  const auto robots = std::make_shared<const RobotsRules>(read_robots(client, *base));
  std::vector<std::string> pending;
  if (stored) {
    pending.push_back(*stored);
  } else if (!robots->sitemaps.empty()) {
    // All Sitemap lines are pending; walk_sitemaps takes from the back, so the last one is read
    // first.
    pending = robots->sitemaps;
  } else if (auto fallback = core::Url::parse("sitemap.xml", &*base)) {
    pending.push_back(fallback->href());
  }

  Walk walk = walk_sitemaps(client, std::move(pending));

  std::vector<SitemapEntry> entries;
  {
    std::unordered_set<std::string> seen;
    for (auto& entry : walk.entries) {
      if (entries.size() >= k_max_page_urls) break;
      if (seen.insert(normalize_page_url(entry.loc)).second) entries.push_back(std::move(entry));
    }
  }
  if (entries.empty()) {
    // When there are no entries, the walk errors explain why; when there are no errors either, the
    // sitemaps were read but listed nothing.
    throw core::AppError::invalid(walk.errors.empty()
                                      ? "the sitemap lists no URLs"
                                      : fmt::format("{}", fmt::join(walk.errors, "; ")));
  }

  // Each item carries its position: the first 1,000 pages are fetched.
  std::vector<std::size_t> positions(entries.size());
  for (std::size_t i = 0; i < positions.size(); ++i) positions[i] = i;
  const PageFetcher fetcher = [&client](std::string_view url) {
    return core::fetch_page(client, url);
  };
  // At most `in_flight` checks at once on the run's own workers; a worker keeps its page through
  // the retry waits.
  auto results = core::fan_out(positions, tuning.in_flight, [&](std::size_t i) {
    // Only positions 0 to 999 fetch. Later pages still get the URL, site and robots tests without
    // a fetch and are left not checked.
    return check_sitemap_page(entries[i].loc, site.domain, entries[i].lastmod, *robots,
                              i < k_max_fetched_pages, fetcher, tuning.retry);
  });

  std::vector<PageCheck> pages;
  pages.reserve(results.size());
  RunOutcome outcome;
  for (std::size_t i = 0; i < results.size(); ++i) {
    auto& result = results[i].value;
    // A check that threw or gave no value is dropped, so outcome.urls counts stored pages, which
    // can be fewer than the entries.
    if (!results[i].ok() || !result) {
      // A check that died loses its row, but not silently.
      core::log::warn(k_target, "sitemap page check failed",
                      {{"run", std::to_string(run_id)},
                       {"url", entries[i].loc},
                       {"error", results[i].error.value_or("no result")}});
      continue;
    }
    if (result->checked) ++outcome.checked;
    if (!result->issues.empty()) ++outcome.issues;
    pages.push_back(std::move(*result));
  }
  outcome.urls = static_cast<std::int64_t>(pages.size());
  outcome.sitemaps = std::move(walk.sitemaps);
  // Walk errors do not fail a run that found entries; they are stored, bounded, beside its
  // results.
  if (!walk.errors.empty())
    outcome.error = bounded_run_error(fmt::format("{}", fmt::join(walk.errors, "; ")));
  // A false result means the store found the site gone, and nothing was stored.
  if (!store_run_results(pool, site, run_id, pages, outcome)) {
    db::log_site_gone(site, "sitemap check");
    throw core::AppError::invalid(std::string(db::k_site_gone_message));
  }
}

void finish_sitemap_run(const core::AppState& state, const db::Site& site, std::int64_t run_id,
                        const RunTuning& tuning) {
  try {
    run_sitemap_check(state, site, run_id, tuning);
    return;
  } catch (...) {
    // Any exception is turned into an AppError first, so callers see that type whatever was
    // thrown; if record_run_failure throws, its error propagates instead.
    const core::AppError failure = core::caught_error().to_app_error();
    record_run_failure(*state.db, site, run_id, failure.text());
    throw failure;
  }
}

namespace {

// The run of the check whose row `run_id` is inserted: the body every start shares.
core::ClaimedRun sitemap_check_run(core::AppState state, db::Site site, std::int64_t run_id) {
  // The pool is copied before state is moved into the run step, so the release step still has it.
  const auto pool = state.db;
  core::ClaimedRun::Steps steps;
  steps.name = "sitemap check";
  steps.log_failure = [domain = site.domain](const std::string& error) {
    core::log::warn("kestrune::api", "sitemap check failed", {{"site", domain}, {"error", error}});
  };
  // A run that never started leaves no row behind: there is nothing of it to show.
  steps.release = [pool, site, run_id](const std::string&) {
    delete_unstarted_run(*pool, site, run_id);
  };
  // The run uses the default tuning.
  steps.run = [state = std::move(state), site = std::move(site), run_id] {
    finish_sitemap_run(state, site, run_id);
  };
  return core::ClaimedRun(std::move(steps));
}

}  // namespace

std::optional<core::ClaimedRun> claim_sitemap_check(core::AppState state, db::Site site) {
  // No id means claim_sitemap_run found a check already in progress.
  const auto run_id = claim_sitemap_run(*state.db, site.id);
  if (!run_id) return std::nullopt;
  return sitemap_check_run(std::move(state), std::move(site), *run_id);
}

core::StartOutcome start_sitemap_check(const core::AppState& state, db::Site site) {
  return core::start_claimed(claim_sitemap_check(state, std::move(site)), *state.tasks);
}

void check_sitemap_now(const core::AppState& state, db::Site site) {
  // The row is inserted without a claim, and the run executes in this thread, so its failure
  // reaches the caller.
  const std::int64_t run_id = start_sitemap_run(*state.db, site.id);
  sitemap_check_run(state, std::move(site), run_id).run_here();
}

std::optional<std::string> set_sitemap_url(db::Pool& pool, const db::Site& site,
                                           std::string_view text) {
  const std::string_view trimmed = core::trim_ws(text);
  if (trimmed.empty()) {
    store_sitemap_url(pool, site.id, std::nullopt);
    return std::nullopt;
  }
  const auto url = core::Url::parse(trimmed);
  if (!url) throw core::AppError::invalid(k_invalid_sitemap_url_message);
  // hostname().empty() rejects URLs without a host before normalize_domain is applied to it.
  if ((url->scheme() != "http" && url->scheme() != "https") || url->hostname().empty() ||
      core::normalize_domain(url->hostname()) != site.domain) {
    throw core::AppError::invalid("the sitemap must be an http(s) URL on " + site.domain);
  }
  // The parsed serialization is stored and returned instead of the typed text, so the caller gets
  // exactly what the check will read.
  store_sitemap_url(pool, site.id, url->href());
  return url->href();
}

}  // namespace kestrune::sitemap
