// Cost of a log event that the filter hides (the common case for debug events) and of formatting
// one that it shows.
#include <benchmark/benchmark.h>

#include "cli/dotenv.hpp"
#include "core/log_filter.hpp"

namespace {

using kestrune::core::log::Filter;
using kestrune::core::log::Level;

void BM_FilterHidesDebugEvent(benchmark::State& state) {
  // The filter is parsed once, outside the timed loop, so only enabled() is measured; the
  // dereference assumes the spec parses. The target kestrune::mentions matches no debug directive,
  // so each call takes the rejecting path.
  const auto filter = *Filter::parse("warn,kestrune=info,kestrune::api=debug,sqlite=error");
  for (auto _ : state) {
    benchmark::DoNotOptimize(filter.enabled(Level::Debug, "kestrune::mentions"));
  }
}
BENCHMARK(BM_FilterHidesDebugEvent);

void BM_FormatLine(benchmark::State& state) {
  // The clock is read once, so its cost stays out of the measured formatting.
  const auto now = std::chrono::system_clock::now();
  for (auto _ : state) {
    auto line = kestrune::core::log::format_line(
        now, Level::Warn, "kestrune::mentions", "storing mention result failed",
        {{"site", "example.com"}, {"error", "database: database is locked"}}, true);
    benchmark::DoNotOptimize(line);
  }
}
BENCHMARK(BM_FormatLine);

void BM_ParseDotenv(benchmark::State& state) {
  std::string text;
  // Each of the 40 rounds adds three lines: a comment, a quoted value with an escape, and an
  // export line with a trailing comment (120 lines in all).
  for (int i = 0; i < 40; ++i) {
    text += "# setting " + std::to_string(i) + "\nSEO_VARIABLE_" + std::to_string(i) +
            "=\"some quoted value\\nwith an escape\"\nexport PLAIN_" + std::to_string(i) +
            "=plain value # comment\n";
  }
  for (auto _ : state) benchmark::DoNotOptimize(kestrune::cli::parse_dotenv(text));
  // This reports throughput as bytes of dotenv text per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseDotenv);

}  // namespace
