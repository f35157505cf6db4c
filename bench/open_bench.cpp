// Cost of opening an existing database: what every command pays before its own work (pool and
// first connection, schema script, migration checks, listing status fix, HTTP clients, catalog
// refresh).
#include <benchmark/benchmark.h>

#include <filesystem>

#include "app/open_state.hpp"
#include "backlinks/catalog.hpp"
#include "core/app_state.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace {

std::string bench_db_path() {
  static const std::string path = [] {
    auto p = std::filesystem::temp_directory_path() / "kestrune-open-bench.sqlite";
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + suffix);
    kestrune::app::open_state(kestrune::core::Settings{}, p.string());
    return p.string();
  }();
  return path;
}

void BM_OpenExistingDatabase(benchmark::State& state) {
  const auto path = bench_db_path();
  for (auto _ : state) {
    auto app = kestrune::app::open_state(kestrune::core::Settings{}, path);
    benchmark::DoNotOptimize(app.db);
  }
}
BENCHMARK(BM_OpenExistingDatabase)->Unit(benchmark::kMillisecond);

void BM_CatalogRefreshOnly(benchmark::State& state) {
  auto pool = kestrune::db::Pool::open(bench_db_path());
  for (auto _ : state) kestrune::backlinks::refresh_directory_catalog(*pool);
}
BENCHMARK(BM_CatalogRefreshOnly)->Unit(benchmark::kMillisecond);

void BM_SchemaAndMigrationsOnly(benchmark::State& state) {
  auto pool = kestrune::db::Pool::open(bench_db_path());
  for (auto _ : state) {
    auto conn = pool->acquire();
    kestrune::db::migrate(*conn);
  }
}
BENCHMARK(BM_SchemaAndMigrationsOnly)->Unit(benchmark::kMillisecond);

}  // namespace
