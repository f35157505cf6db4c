// The generated Search Console databases of the report benchmarks (quick wins, page report,
// keyword radar) and the yardstick they are measured against: one plain scan of the same window
// (SELECT SUM(impressions) over it) in the same process. The counter `x_scan` is a run's wall time
// over the scan's, `x_scan_cpu` the same with the process's CPU time (steadier on a busy machine).
// `peak_mb` is the peak memory of one run: the growth of the resident set of a forked child that
// opens its own pool and runs it once.
//
// A database is built once per process (or once at all: with KESTRUNE_BENCH_DB_DIR set it is kept
// in that directory and reused by later runs). Rows land day by day, as the sync writes them.
// Queries and pages are drawn with a skew (the home page has a few percent of the rows), so that
// nearly every query/page pair of the window is distinct; one row in a hundred has no impressions.
// Positions follow the page's rank; three pages in four have a poor click-through rate.
#pragma once

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/day.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::bench {

using kestrune::db::Pool;
namespace gsc = kestrune::gsc;

struct Shape {
  const char* name;  // also names the kept database file
  int days;
  int queries;
  int pages;
  std::int64_t rows;
  // Each query on one page only, its text one word of its own ("kwabcd"): no two pages share a
  // word, so a search for pages with words in common never finds one.
  bool isolated = false;
};

inline constexpr const char* k_last_day = "2024-03-31";
// Bumped whenever the generated rows change, so kept databases are rebuilt.
inline constexpr int k_data_version = 1;

inline std::string page_url(int page) {
  return page == 0 ? "https://www.example.com/"
                   : "https://www.example.com/guides/topic-" + std::to_string(page) + "/";
}

inline std::string query_text(int query, bool isolated) {
  if (!isolated) return "widget query " + std::to_string(query);
  std::string word = "kw";
  for (int i = 0, n = query; i < 4; ++i, n /= 26) word += static_cast<char>('a' + n % 26);
  return word;
}

// A fixed pseudo-random value in [0, 1) for a query/page pair: its position offset.
inline double pair_noise(int query, int page) {
  std::uint64_t x = (static_cast<std::uint64_t>(query) << 32) ^ static_cast<std::uint64_t>(page);
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ULL;
  x ^= x >> 33;
  return static_cast<double>(x >> 11) * 0x1.0p-53;
}

inline void remove_db_files(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(path + suffix);
}

// Writes the rows of `shape` into a new database at `path`. The two secondary indexes are dropped
// during the load and built again by the schema afterwards, which is much faster than keeping
// them up to date row by row.
inline void build_db(const Shape& shape, const std::string& path) {
  remove_db_files(path);
  auto conn = kestrune::db::Connection::open(path, false);
  conn->exec("PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA cache_size = -262144");
  kestrune::db::migrate(*conn);
  conn->exec("DROP INDEX gsc_rows_site_date; DROP INDEX gsc_rows_site_page_date");
  conn->execute("INSERT INTO sites (domain, created_at) VALUES ('example.com', 0)");
  const auto site = conn->last_insert_rowid();

  std::vector<std::string> pages, queries;
  for (int p = 0; p < shape.pages; ++p) pages.push_back(page_url(p));
  for (int q = 0; q < shape.queries; ++q) queries.push_back(query_text(q, shape.isolated));
  const auto last = *kestrune::core::parse_day(k_last_day);

  std::mt19937_64 rng(20240331);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  struct Row {
    int query;
    int page;
    std::int64_t clicks;
    std::int64_t impressions;
    double position;
  };
  std::vector<Row> day_rows;
  std::unordered_set<std::uint64_t> seen;

  kestrune::db::Transaction tx(*conn, kestrune::db::Transaction::Mode::Immediate);
  auto insert = conn->prepare(
      "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)");
  for (int d = 0; d < shape.days; ++d) {
    const auto per_day = shape.rows / shape.days + (d < shape.rows % shape.days ? 1 : 0);
    const auto date = kestrune::core::format_day_number(last - (shape.days - 1) + d);
    day_rows.clear();
    seen.clear();
    while (static_cast<std::int64_t>(day_rows.size()) < per_day) {
      const double uq = unit(rng), up = unit(rng);
      const int q =
          std::min(shape.queries - 1, static_cast<int>(shape.queries * std::pow(uq, 1.5)));
      const int p = shape.isolated
                        ? q % shape.pages
                        : std::min(shape.pages - 1, static_cast<int>(shape.pages * up * up));
      if (!seen.insert((static_cast<std::uint64_t>(q) << 32) | static_cast<std::uint32_t>(p))
               .second)
        continue;
      const double popularity = std::sqrt(double(shape.queries) / (q + 100));
      const double page_rank = 1.0 + 20.0 * p / shape.pages;
      const double position =
          shape.isolated
              ? 8.0 + 20.0 * pair_noise(q, p)
              : std::max(1.0, page_rank + 4.0 * pair_noise(q, p) + 2.0 * unit(rng) - 1.0);
      const double u = unit(rng);
      std::int64_t impressions = 1 + static_cast<std::int64_t>(u * u * u * 50.0 * popularity);
      if (unit(rng) < 0.01) impressions = 0;
      const double rate = gsc::expected_ctr(position) * (p % 4 == 0 ? 1.0 : 0.3);
      const auto clicks =
          static_cast<std::int64_t>(static_cast<double>(impressions) * rate + unit(rng));
      day_rows.push_back({q, p, clicks, impressions, position});
    }
    // In key order within the day, as the primary key's index wants them.
    std::sort(day_rows.begin(), day_rows.end(), [&](const Row& a, const Row& b) {
      if (a.query != b.query) return queries[a.query] < queries[b.query];
      return pages[a.page] < pages[b.page];
    });
    for (const auto& r : day_rows) {
      insert.bind_all(site, date, queries[r.query], pages[r.page], r.clicks, r.impressions,
                      r.position);
      insert.run();
      insert.reset();
    }
  }
  tx.commit();
  kestrune::db::migrate(*conn);  // builds the dropped indexes again
  conn->exec("ANALYZE");
}

// One generated database, open for the whole process.
class BenchDb {
 public:
  explicit BenchDb(const Shape& shape) : m_shape(shape) {
    const char* keep_dir = std::getenv("KESTRUNE_BENCH_DB_DIR");
    m_keep = keep_dir && *keep_dir;
    const auto dir =
        m_keep ? std::filesystem::path(keep_dir) : std::filesystem::temp_directory_path();
    const std::string tag =
        m_keep ? fmt::format("v{}", k_data_version) : fmt::format("{}", ::getpid());
    m_path = (dir / fmt::format("kestrune-wins-bench-{}-{}.sqlite", shape.name, tag)).string();
    if (!m_keep || !std::filesystem::exists(m_path)) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto building = m_path + ".building";
      build_db(shape, building);
      std::filesystem::rename(building, m_path);
      m_build_seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    m_pool = Pool::open(m_path);
    auto conn = m_pool->acquire();
    auto st = conn->prepare("SELECT id FROM sites WHERE domain = 'example.com'");
    st.step();
    m_site = st.get_int64(0);
    const auto window = gsc::data_window(*m_pool, m_site, window_days());
    m_start = window->start;
    m_end = window->end;
  }
  ~BenchDb() {
    m_pool.reset();
    if (!m_keep) remove_db_files(m_path);
  }
  const Shape& shape() const { return m_shape; }
  Pool& pool() { return *m_pool; }
  const std::string& path() const { return m_path; }
  std::int64_t site() const { return m_site; }
  std::uint32_t window_days() const { return static_cast<std::uint32_t>(m_shape.days); }
  const std::string& start() const { return m_start; }
  const std::string& end() const { return m_end; }
  double build_seconds() const { return m_build_seconds; }

 private:
  const Shape& m_shape;
  bool m_keep = false;
  std::string m_path;
  std::shared_ptr<Pool> m_pool;
  std::int64_t m_site = 0;
  std::string m_start, m_end;
  double m_build_seconds = 0;
};

inline std::int64_t scan_window(Pool& pool, const BenchDb& db) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT SUM(impressions) FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ?");
  st.bind_all(db.site(), db.start(), db.end());
  st.step();
  return st.get_int64(0);
}

inline double cpu_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct Cost {
  double wall = 0;
  double cpu = 0;
};

// One plain scan of the window: the medians of 5 runs after a warm-up.
inline Cost scan_cost(BenchDb& db) {
  static std::map<const BenchDb*, Cost> costs;
  if (auto it = costs.find(&db); it != costs.end()) return it->second;
  scan_window(db.pool(), db);
  std::vector<double> wall, cpu;
  for (int r = 0; r < 5; ++r) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now();
    benchmark::DoNotOptimize(scan_window(db.pool(), db));
    cpu.push_back(cpu_now() - c0);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(wall.begin(), wall.end());
  std::sort(cpu.begin(), cpu.end());
  return costs[&db] = {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

inline long resident_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Peak memory of `work(pool)` in MiB: run once in a forked child on a pool of its own, as the
// growth of the child's peak resident set over its resident set before the pool was opened.
template <class F>
inline double peak_mib(const BenchDb& db, F&& work) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const long before = resident_kib();
    {
      auto pool = Pool::open(db.path());
      work(*pool);
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const double grown = static_cast<double>(usage.ru_maxrss - before) / 1024.0;
    [[maybe_unused]] auto n = ::write(fds[1], &grown, sizeof grown);
    ::_exit(0);
  }
  ::close(fds[1]);
  double grown = -1;
  if (::read(fds[0], &grown, sizeof grown) != sizeof grown) grown = -1;
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return grown;
}

// Runs `work(pool)` once per iteration; reports its time as a multiple of the scan's and its peak
// memory.
template <class F>
inline void run_against_scan(benchmark::State& state, BenchDb& db, F&& work) {
  const Cost scan = scan_cost(db);
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const double c0 = cpu_now();
    work(db.pool());
    cpu += cpu_now() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["x_scan"] = wall / n / scan.wall;
  state.counters["x_scan_cpu"] = cpu / n / scan.cpu;
  state.counters["scan_ms"] = scan.wall * 1e3;
  state.counters["peak_mb"] = peak_mib(db, work);
  state.SetLabel(db.shape().name);
}

}  // namespace kestrune::bench
