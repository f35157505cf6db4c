// The keyword radar set against one plain scan of its window (see gsc_bench_db.hpp for the
// counters and the generated rows), and the keyword-metrics fetch against a fake DataForSEO.
//
// Radar databases, 1,000,000 rows each:
//   1m:          28 days, 50,000 queries x 2,000 pages, window 28 days (quick wins' 1m database);
//   1m-480d:     480 days, the same queries and pages, window 480 days;
//   1m-isolated: 28 days, 200,000 queries each on one of 20,000 pages, every group at position
//                8 or deeper and every query a word of its own: the link search's worst case,
//                where every group is a target and none finds a page with a word in common.
// Each is run as the keywords route runs it (min_impressions 5, limit 300) and as the site
// metrics route does (min_impressions 1, limit 5,000).
//
// The metrics fetch sends 5,000 new keywords (8 requests of at most 700) to a fake DataForSEO on
// 127.0.0.1 and stores them; `statements_per_keyword` counts the SQL statements run, through a
// trace on the one connection of an in-memory database. The cached case finds all 5,000 fresh.
#include <sqlite3.h>

#include <atomic>

#include "gsc_bench_db.hpp"
#include "keywords/radar.hpp"

#ifdef KESTRUNE_BENCH_FAKES
#include "app/open_state.hpp"
#include "dataforseo/fake_dataforseo.hpp"
#include "dataforseo/metrics.hpp"
#endif

namespace {

using namespace kestrune::bench;
namespace keywords = kestrune::keywords;

constexpr Shape k_radar_shapes[] = {
    {"1m", 28, 50'000, 2'000, 1'000'000},
    {"1m-480d", 480, 50'000, 2'000, 1'000'000},
    {"1m-isolated", 28, 200'000, 20'000, 1'000'000, true},
};

BenchDb& radar_db(std::int64_t shape) {
  static std::unique_ptr<BenchDb> dbs[std::size(k_radar_shapes)];
  auto& db = dbs[static_cast<std::size_t>(shape)];
  if (!db) db = std::make_unique<BenchDb>(k_radar_shapes[shape]);
  return *db;
}

void BM_KeywordRadar(benchmark::State& state) {
  auto& db = radar_db(state.range(0));
  const std::int64_t min_impressions = state.range(1);
  const auto limit = static_cast<std::size_t>(state.range(2));
  std::size_t rows = 0, ideas = 0;
  run_against_scan(state, db, [&](Pool& pool) {
    const auto report =
        keywords::keyword_radar(pool, db.site(), min_impressions, limit, db.window_days());
    rows = report.keywords.size();
    ideas = report.link_ideas.size();
  });
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["link_ideas"] = static_cast<double>(ideas);
  state.counters["build_s"] = db.build_seconds();
}
BENCHMARK(BM_KeywordRadar)
    ->Args({0, 5, 300})
    ->Args({0, 1, 5000})
    ->Args({1, 5, 300})
    ->Args({1, 1, 5000})
    ->Args({2, 5, 300})
    ->Args({2, 1, 5000})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

#ifdef KESTRUNE_BENCH_FAKES

int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<std::int64_t*>(counter);
  return 0;
}

// 5,000 keywords fetched into an empty cache (range 0) or all found fresh (range 1).
void BM_KeywordMetricsFetch(benchmark::State& state) {
  namespace dataforseo = kestrune::dataforseo;
  const bool cached = state.range(0) == 1;
  kestrune::testing::FakeDataForSeo fake;
  const auto app = kestrune::app::open_state(fake.settings(true, 5000), ":memory:");
  std::vector<std::string> keywords;
  for (int i = 0; i < 5000; ++i) keywords.push_back("Keyword  Number " + std::to_string(i));
  std::int64_t statements = 0;
  {
    auto conn = app.db->acquire();
    sqlite3_trace_v2(conn->handle(), SQLITE_TRACE_STMT, count_statement, &statements);
  }
  if (cached) dataforseo::fetch_keyword_metrics(app, keywords);
  std::int64_t counted = 0;
  for (auto _ : state) {
    if (!cached) {
      state.PauseTiming();
      app.db->acquire()->exec("DELETE FROM keyword_metrics");
      state.ResumeTiming();
    }
    const std::int64_t before = statements;
    const auto counts = dataforseo::fetch_keyword_metrics(app, keywords);
    counted += statements - before;
    benchmark::DoNotOptimize(counts.fetched);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["statements_per_keyword"] = static_cast<double>(counted) / n / 5000.0;
  state.counters["requests"] =
      static_cast<double>(fake.server.requests_to(kestrune::testing::k_overview_path).size());
  state.SetLabel(cached ? "5000 fresh" : "5000 new");
}
BENCHMARK(BM_KeywordMetricsFetch)->Arg(0)->Arg(1)->Iterations(5)->Unit(benchmark::kMillisecond);

#endif  // KESTRUNE_BENCH_FAKES

}  // namespace
