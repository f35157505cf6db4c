// Parsing speed of the URL parser over every input of the conformance data, with libcurl's URL
// API on the same inputs as a reference. Each item is one input: its base (when it has one) is
// parsed in the same step, as curl has to, so both sides do the same work.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/url.hpp"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> all = [] {
    std::ifstream file(std::string(KESTRUNE_TESTDATA_DIR) + "/urltestdata.json");
    const auto data = nlohmann::json::parse(file);
    std::vector<Case> out;
    for (const auto& c : data) {
      if (!c.is_object()) continue;
      Case item{c["input"].get<std::string>(), std::nullopt};
      if (c["base"].is_string()) item.base = c["base"].get<std::string>();
      out.push_back(std::move(item));
    }
    return out;
  }();
  return all;
}

void BM_kestrune_parse(benchmark::State& state) {
  using kestrune::core::Url;
  const auto& all = cases();
  for (auto _ : state) {
    for (const auto& c : all) {
      if (c.base) {
        const auto base = Url::parse(*c.base);
        auto url = Url::parse(c.input, base ? &*base : nullptr);
        benchmark::DoNotOptimize(url);
      } else {
        auto url = Url::parse(c.input);
        benchmark::DoNotOptimize(url);
      }
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * all.size()));
}
BENCHMARK(BM_kestrune_parse);

// Only absolute inputs, without a base: the common case of a sitemap URL.
void BM_kestrune_parse_absolute(benchmark::State& state) {
  using kestrune::core::Url;
  std::vector<std::string> inputs;
  for (const auto& c : cases()) {
    if (!c.base) inputs.push_back(c.input);
  }
  for (auto _ : state) {
    for (const auto& input : inputs) {
      auto url = Url::parse(input);
      benchmark::DoNotOptimize(url);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
}
BENCHMARK(BM_kestrune_parse_absolute);

constexpr unsigned k_curl_flags = CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE | CURLU_ALLOW_SPACE;

// curl parses into a reused handle; with `get_href` it also produces the serialization, which
// our parser always does.
void run_curl(benchmark::State& state, bool get_href, bool absolute_only) {
  CURLU* handle = curl_url();
  const auto& all = cases();
  std::size_t items = 0;
  for (auto _ : state) {
    for (const auto& c : all) {
      if (absolute_only && c.base) continue;
      ++items;
      curl_url_set(handle, CURLUPART_URL, nullptr, 0);  // clears the handle
      if (c.base) curl_url_set(handle, CURLUPART_URL, c.base->c_str(), k_curl_flags);
      const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, c.input.c_str(), k_curl_flags);
      benchmark::DoNotOptimize(rc);
      if (get_href && rc == CURLUE_OK) {
        char* href = nullptr;
        if (curl_url_get(handle, CURLUPART_URL, &href, 0) == CURLUE_OK) {
          benchmark::DoNotOptimize(href);
          curl_free(href);
        }
      }
    }
  }
  curl_url_cleanup(handle);
  state.SetItemsProcessed(static_cast<std::int64_t>(items));
}

void BM_curl_parse(benchmark::State& state) { run_curl(state, false, false); }
BENCHMARK(BM_curl_parse);

void BM_curl_parse_and_get(benchmark::State& state) { run_curl(state, true, false); }
BENCHMARK(BM_curl_parse_and_get);

void BM_curl_parse_absolute(benchmark::State& state) { run_curl(state, false, true); }
BENCHMARK(BM_curl_parse_absolute);

}  // namespace
