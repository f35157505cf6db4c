// Wall time and threads of one mention run of 100 active prompts on all six engines (600
// requests) against the fake engine on 127.0.0.1, each answer held back 50 ms. With four requests
// in flight the run cannot take less than 600 x 50 ms / 4 = 7.5 s; the counters give the time
// measured against that floor and the highest number of threads of the process during the run
// (the fake server's own pool included, shown apart as threads_before).
#ifdef KESTRUNE_BENCH_FAKES

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "mentions/fake_engine.hpp"
#include "mentions/runs.hpp"

namespace {

using namespace kestrune;

constexpr int k_prompts = 100;
constexpr auto k_latency = std::chrono::milliseconds(50);

int process_threads() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return 0;
}

void BM_MentionRun600Requests(benchmark::State& bench) {
  testing::FakeEngine fake;
  fake.set_answer([](const testing::EngineCall& call) {
    std::this_thread::sleep_for(k_latency);
    return support::FakeResponse::json(testing::engine_reply(
        call.kind, "Acme and Rival are both fine; see https://acme.example/pricing.",
        {"https://acme.example/"}));
  });
  core::Settings settings;
  for (const char* name : testing::FakeEngine::k_names)
    settings.engines.push_back(fake.engine(name, std::string(name) + "-model"));
  const auto dir = std::filesystem::temp_directory_path() /
                   ("kestrune-mention-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const core::AppState state = app::open_state(settings, (dir / "bench.sqlite").string());
  {
    auto conn = state.db->acquire();
    conn->exec(
        "INSERT INTO sites (domain, brand_terms, competitors, created_at) "
        "VALUES ('acme.example', '[\"Acme\"]', '[\"Rival\"]', 1)");
    for (int i = 0; i < k_prompts; ++i)
      conn->execute("INSERT INTO prompts (site_id, prompt, created_at) VALUES (1, ?, 1)",
                    "which tool is best for job " + std::to_string(i) + "?");
  }
  const db::Site site = *db::get_site(*state.db, "acme.example");

  const int before = process_threads();
  std::atomic<bool> done{false};
  std::atomic<int> peak{before};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max(peak.load(), process_threads());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double seconds = 0;
  for (auto _ : bench) {
    const auto start = std::chrono::steady_clock::now();
    mentions::run_mentions(state, site);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  done = true;
  sampler.join();

  const double floor = 600 * std::chrono::duration<double>(k_latency).count() / 4;
  bench.counters["wall_s"] = seconds;
  bench.counters["floor_s"] = floor;
  bench.counters["wall_over_floor"] = seconds / floor;
  bench.counters["threads_before"] = before;
  bench.counters["threads_peak"] = peak.load();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_MentionRun600Requests)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

#endif  // KESTRUNE_BENCH_FAKES
