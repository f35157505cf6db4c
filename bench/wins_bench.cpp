// Cost of the quick-wins report and the page report, each set against one plain scan of the same
// window (see gsc_bench_db.hpp for the counters and the generated rows). Two databases:
//   1m:  1,000,000 rows over 28 days, 50,000 queries x 2,000 pages, report window 28 days;
//   10m: 10,000,000 rows over 480 days, the same queries and pages, report window 480 days.
// Three pages in four have a poor click-through rate, so a limit of 500 fills the low-CTR list.
#include "gsc_bench_db.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"

namespace {

using namespace kestrune::bench;
namespace wins = kestrune::wins;

constexpr Shape k_shapes[] = {
    {"1m", 28, 50'000, 2'000, 1'000'000},
    {"10m", 480, 50'000, 2'000, 10'000'000},
};

BenchDb& bench_db(std::int64_t shape) {
  static std::unique_ptr<BenchDb> dbs[std::size(k_shapes)];
  auto& db = dbs[static_cast<std::size_t>(shape)];
  if (!db) db = std::make_unique<BenchDb>(k_shapes[shape]);
  return *db;
}

void BM_WindowScan(benchmark::State& state) {
  auto& db = bench_db(state.range(0));
  run_against_scan(state, db, [&](Pool& pool) { benchmark::DoNotOptimize(scan_window(pool, db)); });
  state.counters["rows"] = static_cast<double>(db.shape().rows);
  state.counters["build_s"] = db.build_seconds();
}
BENCHMARK(BM_WindowScan)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

// Every column a report needs, read and dropped: the floor of any report that reads the rows.
void BM_WindowRows(benchmark::State& state) {
  auto& db = bench_db(state.range(0));
  run_against_scan(state, db, [&](Pool& pool) {
    auto conn = pool.acquire();
    auto st = conn->prepare(
        "SELECT query, page, clicks, impressions, position FROM gsc_rows WHERE site_id = ? AND "
        "date BETWEEN ? AND ?");
    st.bind_all(db.site(), db.start(), db.end());
    std::size_t bytes = 0;
    while (st.step())
      bytes += st.get_text_view(0).size() + st.get_text_view(1).size() +
               static_cast<std::size_t>(st.get_int64(2) + st.get_int64(3) +
                                        static_cast<std::int64_t>(st.get_double(4)));
    benchmark::DoNotOptimize(bytes);
  });
}
BENCHMARK(BM_WindowRows)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond);

void BM_QuickWins(benchmark::State& state) {
  auto& db = bench_db(state.range(0));
  std::size_t low_ctr = 0, striking = 0;
  run_against_scan(state, db, [&](Pool& pool) {
    const auto report = wins::quick_wins(pool, db.site(), 20, state.range(1), db.window_days());
    low_ctr = report.low_ctr_pages.size();
    striking = report.striking_distance.size();
  });
  state.counters["low_ctr_pages"] = static_cast<double>(low_ctr);
  state.counters["striking"] = static_cast<double>(striking);
}
BENCHMARK(BM_QuickWins)
    ->Args({0, 50})
    ->Args({0, 500})
    ->Args({1, 50})
    ->Args({1, 500})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

// Quick wins over the last 240 of the 480 days, so that the previous period is as full as the
// window and takes its own pass; set against a plain scan of those 240 days.
void BM_QuickWinsWithPreviousPeriod(benchmark::State& state) {
  auto& db = bench_db(1);
  constexpr std::uint32_t k_days = 240;
  const auto window = gsc::data_window(db.pool(), db.site(), k_days);
  auto scan = [&] {
    auto conn = db.pool().acquire();
    auto st = conn->prepare(
        "SELECT SUM(impressions) FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ?");
    st.bind_all(db.site(), window->start, window->end);
    st.step();
    return st.get_int64(0);
  };
  scan();
  std::vector<double> scans;
  for (int r = 0; r < 3; ++r) {
    const double c0 = cpu_now();
    benchmark::DoNotOptimize(scan());
    scans.push_back(cpu_now() - c0);
  }
  std::sort(scans.begin(), scans.end());
  double cpu = 0;
  for (auto _ : state) {
    const double c0 = cpu_now();
    benchmark::DoNotOptimize(
        wins::quick_wins(db.pool(), db.site(), 20, state.range(0), k_days).totals.pages);
    cpu += cpu_now() - c0;
  }
  state.counters["x_scan_cpu"] = cpu / static_cast<double>(state.iterations()) / scans[1];
  state.counters["scan_ms"] = scans[1] * 1e3;
  state.SetLabel("10m, 240 days");
}
BENCHMARK(BM_QuickWinsWithPreviousPeriod)->Arg(50)->Iterations(2)->Unit(benchmark::kMillisecond);

// Page reports of the first N pages of the low-CTR list (the pages with the most rows), asked for
// together.
void BM_PageReports(benchmark::State& state) {
  auto& db = bench_db(state.range(0));
  static std::vector<std::string> low_ctr_pages[std::size(k_shapes)];
  auto& listed = low_ctr_pages[static_cast<std::size_t>(state.range(0))];
  if (listed.empty())
    for (const auto& p :
         wins::quick_wins(db.pool(), db.site(), 20, 500, db.window_days()).low_ctr_pages)
      listed.push_back(p.page);
  auto pages = listed;
  pages.resize(std::min<std::size_t>(pages.size(), static_cast<std::size_t>(state.range(1))));
  run_against_scan(state, db, [&](Pool& pool) {
    benchmark::DoNotOptimize(wins::page_reports(pool, db.site(), pages, db.window_days()));
  });
  std::int64_t rows = 0;
  {
    auto conn = db.pool().acquire();
    auto st = conn->prepare("SELECT COUNT(*) FROM gsc_rows WHERE site_id = ? AND page = ?");
    for (const auto& page : pages) {
      st.bind_all(db.site(), page);
      st.step();
      rows += st.get_int64(0);
      st.reset();
    }
  }
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["rows_of_pages"] = static_cast<double>(rows);
}
BENCHMARK(BM_PageReports)
    ->Args({0, 1})
    ->Args({0, 50})
    ->Args({0, 500})
    ->Args({1, 1})
    ->Args({1, 50})
    ->Args({1, 500})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
