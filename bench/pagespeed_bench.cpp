// Cost of the PageSpeed result list (the latest row of each page and strategy) on a site with a
// long history, and of the choice of top pages on a site with 1,000,000 Search Console rows in
// its window.
//
// The database is in memory, built once per process. PageSpeed history: 500 pages measured with
// both strategies once a week for five years (260 runs each, 260,000 rows), spread over the pages
// in a shuffled order, with one run in twenty failed; a second site holds as many rows. Search
// Console: 28 days, 3,000 pages and 12 queries per page and day.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "pagespeed/pagespeed.hpp"
#include "wins/top_pages.hpp"

namespace {

using kestrune::db::Pool;

constexpr int k_pages = 500;
constexpr int k_runs = 260;
constexpr int k_gsc_pages = 3'000;
constexpr int k_gsc_days = 28;
constexpr int k_gsc_queries = 12;

std::string page_url(int site, int page) {
  return "https://site" + std::to_string(site) + ".example/p/" + std::to_string(page);
}

std::shared_ptr<Pool> build() {
  auto pool = Pool::open(":memory:");
  auto conn = pool->acquire();
  kestrune::db::migrate(*conn);
  conn->exec(
      "INSERT INTO sites (id, domain, created_at) VALUES (1, 'site1.example', 0), "
      "(2, 'site2.example', 0)");
  std::mt19937 rng(42);
  kestrune::db::Transaction tx(*conn);
  for (int site = 1; site <= 2; ++site) {
    std::vector<std::pair<int, int>> runs;  // (page, strategy) per run
    for (int run = 0; run < k_runs; ++run)
      for (int page = 0; page < k_pages; ++page)
        for (int strategy = 0; strategy < 2; ++strategy) runs.emplace_back(page, strategy);
    std::shuffle(runs.begin(), runs.end(), rng);
    std::int64_t ran_at = 1'600'000'000;
    for (const auto& [page, strategy] : runs) {
      const bool failed = rng() % 20 == 0;
      conn->execute(
          "INSERT INTO pagespeed (site_id, url, strategy, ran_at, score, lcp_ms, error) VALUES "
          "(?, ?, ?, ?, ?, ?, ?)",
          site, page_url(site, page), strategy ? "desktop" : "mobile", ran_at++,
          failed ? std::optional<double>() : std::optional<double>(rng() % 101),
          failed ? std::optional<double>() : std::optional<double>(1000 + rng() % 4000),
          failed ? std::optional<std::string>("upstream 500: backend error") : std::nullopt);
    }
  }
  for (int day = 0; day < k_gsc_days; ++day) {
    std::string date = "2026-02-" + std::string(day < 9 ? "0" : "") + std::to_string(day + 1);
    for (int page = 0; page < k_gsc_pages; ++page)
      for (int q = 0; q < k_gsc_queries; ++q)
        conn->execute(
            "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
            "VALUES (1, ?, ?, ?, 0, ?, 5)",
            date, "query " + std::to_string(q), page_url(1, page),
            static_cast<std::int64_t>(rng() % 1000));
  }
  tx.commit();
  return pool;
}

Pool& bench_pool() {
  static std::shared_ptr<Pool> pool = build();
  return *pool;
}

void BM_LatestPageSpeed(benchmark::State& state) {
  Pool& pool = bench_pool();
  std::size_t rows = 0;
  for (auto _ : state) {
    auto results = kestrune::pagespeed::latest_pagespeed(pool, 1);
    rows = results.size();
    benchmark::DoNotOptimize(results);
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_LatestPageSpeed)->Unit(benchmark::kMillisecond);

void BM_LatestPageSpeedJson(benchmark::State& state) {
  auto results = kestrune::pagespeed::latest_pagespeed(bench_pool(), 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(kestrune::pagespeed::pagespeed_results_json(results));
}
BENCHMARK(BM_LatestPageSpeedJson)->Unit(benchmark::kMillisecond);

void BM_TopPages(benchmark::State& state) {
  Pool& pool = bench_pool();
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::wins::top_pages(pool, 1, 10, 28));
}
BENCHMARK(BM_TopPages)->Unit(benchmark::kMillisecond);

}  // namespace
