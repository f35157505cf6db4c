// Cost of the quick-wins report and the page report on a site with 1,000,000 Search Console rows
// in its window, each set against one plain scan of those rows (SELECT SUM(impressions) over the
// window) measured in the same process: the counter `x_scan` is a run's time over the scan's.
//
// The database (a temporary file, built once per process) holds 14 days, 20,000 queries and
// 2,000 pages: 250,000 query/page pairs, each on 4 of the days. Pages are drawn with a skew
// towards the top pages (the home page has ~20,000 rows, the tail a few), positions follow the
// page's rank, impressions are heavy-tailed and favour the popular queries. Three top pages in
// four have a poor click-through rate, so that a limit of 500 fills the low-CTR list with the
// pages that have the most rows: the worst case for the per-page top-queries statements.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "gsc/metrics.hpp"
#include "wins/page_report.hpp"
#include "wins/wins.hpp"

namespace {

using kestrune::db::Pool;
namespace wins = kestrune::wins;
namespace gsc = kestrune::gsc;

constexpr int k_days = 14;
constexpr int k_queries = 20'000;
constexpr int k_pages = 2'000;
constexpr int k_pairs = 250'000;
constexpr int k_days_per_pair = 4;
constexpr std::uint32_t k_window_days = 28;  // covers all 14 days

std::string page_url(int page) {
  return page == 0 ? "https://www.example.com/"
                   : "https://www.example.com/guides/topic-" + std::to_string(page) + "/";
}

std::string day_text(int day) {  // 2024-03-18 .. 2024-03-31
  return "2024-03-" + std::to_string(18 + day);
}

// The temporary database, removed when the process ends.
class BenchDb {
 public:
  BenchDb() {
    const auto dir = std::filesystem::temp_directory_path();
    const auto tag = std::to_string(::getpid());
    m_path = (dir / ("kestrune-wins-bench-" + tag + ".sqlite")).string();
    remove_files(m_path);
    m_pool = Pool::open(m_path);
    auto conn = m_pool->acquire();
    kestrune::db::migrate(*conn);
    conn->execute("INSERT INTO sites (domain, created_at) VALUES ('example.com', 0)");
    m_site = conn->last_insert_rowid();
    const auto t0 = std::chrono::steady_clock::now();
    fill(*conn);
    m_fill_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    conn->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  ~BenchDb() {
    m_pool.reset();
    remove_files(m_path);
  }
  Pool& pool() { return *m_pool; }
  std::int64_t site() const { return m_site; }
  // Time spent inserting the rows in one transaction (indexes included).
  double fill_seconds() const { return m_fill_seconds; }

 private:
  static void remove_files(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
  }

  struct RowSpec {
    int day;
    int query;
    int page;
    std::int64_t clicks;
    std::int64_t impressions;
    double position;
  };

  static std::vector<RowSpec> make_rows() {
    std::mt19937_64 rng(20240331);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<RowSpec> rows;
    rows.reserve(static_cast<std::size_t>(k_pairs) * k_days_per_pair);
    const int pairs_per_query = k_pairs / k_queries;  // 12, and one more for the first half
    int pair = 0;
    for (int q = 0; q < k_queries; ++q) {
      const double popularity = std::sqrt(double(k_queries) / (q + 100));  // 1 .. 14
      const int n = pairs_per_query + (q < k_queries / 2 ? 1 : 0);
      std::set<int> used;
      for (int j = 0; j < n; ++j, ++pair) {
        int page;
        do {
          const double u = unit(rng);
          page = static_cast<int>(k_pages * u * u);  // skewed towards the top pages
        } while (!used.insert(page).second);
        const double page_rank = 1.0 + 20.0 * page / k_pages;
        const double pair_position = page_rank + 4.0 * unit(rng);
        const double rate_factor = page % 4 == 0 ? 1.0 : 0.3;
        for (int m = 0; m < k_days_per_pair; ++m) {
          const int day = (pair * 5 + m * 3) % k_days;
          const double u = unit(rng);
          const auto impressions = 1 + static_cast<std::int64_t>(u * u * u * 50.0 * popularity);
          const double position = std::max(1.0, pair_position + 2.0 * unit(rng) - 1.0);
          const double rate = gsc::expected_ctr(position) * rate_factor;
          const auto clicks =
              static_cast<std::int64_t>(static_cast<double>(impressions) * rate + unit(rng));
          rows.push_back({day, q, page, clicks, impressions, position});
        }
      }
    }
    // The sync writes what it fetched for a range of days: rows land day by day.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const RowSpec& a, const RowSpec& b) { return a.day < b.day; });
    return rows;
  }

  void fill(kestrune::db::Connection& conn) {
    std::vector<std::string> pages, queries, days;
    for (int p = 0; p < k_pages; ++p) pages.push_back(page_url(p));
    for (int q = 0; q < k_queries; ++q) queries.push_back("widget query " + std::to_string(q));
    for (int d = 0; d < k_days; ++d) days.push_back(day_text(d));

    kestrune::db::Transaction tx(conn, kestrune::db::Transaction::Mode::Immediate);
    auto insert = conn.prepare(
        "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
        "VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (const auto& r : make_rows()) {
      insert.bind_all(m_site, days[r.day], queries[r.query], pages[r.page], r.clicks, r.impressions,
                      r.position);
      insert.run();
      insert.reset();
    }
    tx.commit();
  }

  std::string m_path;
  std::shared_ptr<Pool> m_pool;
  std::int64_t m_site = 0;
  double m_fill_seconds = 0;
};

BenchDb& bench_db() {
  static BenchDb db;
  return db;
}

std::int64_t scan_window(BenchDb& db) {
  auto conn = db.pool().acquire();
  auto st = conn->prepare(
      "SELECT SUM(impressions) FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ?");
  st.bind_all(db.site(), "2024-03-04", "2024-03-31");
  st.step();
  return st.get_int64(0);
}

// Seconds of one plain scan of the window: the median of 7 runs after a warm-up.
double scan_seconds() {
  static const double seconds = [] {
    auto& db = bench_db();
    scan_window(db);
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(scan_window(db));
      runs.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
  }();
  return seconds;
}

// Runs `work` once per iteration and reports its time as a multiple of the scan's.
template <class F>
void run_against_scan(benchmark::State& state, F&& work) {
  const double scan = scan_seconds();
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    work();
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["x_scan"] = total / static_cast<double>(state.iterations()) / scan;
  state.counters["scan_ms"] = scan * 1e3;
}

void BM_WindowScan(benchmark::State& state) {
  auto& db = bench_db();
  run_against_scan(state, [&] { benchmark::DoNotOptimize(scan_window(db)); });
  state.counters["rows"] = 1e6;
  state.counters["fill_s"] = db.fill_seconds();
}
BENCHMARK(BM_WindowScan)->Unit(benchmark::kMillisecond);

void BM_QuickWins(benchmark::State& state) {
  auto& db = bench_db();
  std::size_t low_ctr = 0, striking = 0;
  run_against_scan(state, [&] {
    const auto report = wins::quick_wins(db.pool(), db.site(), 20, state.range(0), k_window_days);
    low_ctr = report.low_ctr_pages.size();
    striking = report.striking_distance.size();
  });
  state.counters["low_ctr_pages"] = static_cast<double>(low_ctr);
  state.counters["striking"] = static_cast<double>(striking);
}
BENCHMARK(BM_QuickWins)->Arg(50)->Arg(500)->Iterations(3)->Unit(benchmark::kMillisecond);

// Page reports of the first N pages of the low-CTR list (the pages with the most rows).
void BM_PageReports(benchmark::State& state) {
  auto& db = bench_db();
  static const std::vector<std::string> low_ctr_pages = [&] {
    std::vector<std::string> out;
    for (const auto& p :
         wins::quick_wins(db.pool(), db.site(), 20, 500, k_window_days).low_ctr_pages)
      out.push_back(p.page);
    return out;
  }();
  auto pages = low_ctr_pages;
  pages.resize(std::min<std::size_t>(pages.size(), static_cast<std::size_t>(state.range(0))));
  run_against_scan(state, [&] {
    for (const auto& page : pages)
      benchmark::DoNotOptimize(wins::page_report(db.pool(), db.site(), page, k_window_days));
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
BENCHMARK(BM_PageReports)->Arg(1)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond);

}  // namespace
