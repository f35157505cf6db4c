// Cost of reading outside answers: the upstream JSON reader on a Search Console sized answer,
// and the address classifier the page fetch runs on every resolved address.
#include <benchmark/benchmark.h>

#include <string>

#include "core/ip_address.hpp"
#include "core/upstream.hpp"

namespace {

using kestrune::core::HttpResponse;

// A search analytics answer of `rows` rows (about 150 bytes each).
std::string analytics_answer(int rows) {
  std::string body = R"({"responseAggregationType":"byPage","rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i) body += ',';
    body += R"({"keys":["https://example.com/blog/post-)" + std::to_string(i) +
            R"(","caf\u00e9 query )" + std::to_string(i) +
            R"("],"clicks":12,"impressions":345,"ctr":0.0347,"position":7.25})";
  }
  return body + "]}";
}

void BM_ReadUpstreamJson(benchmark::State& state) {
  HttpResponse response;
  response.status = 200;
  response.body = analytics_answer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(kestrune::core::read_upstream_json(response));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(response.body.size()));
}
BENCHMARK(BM_ReadUpstreamJson)->Arg(100)->Arg(25000);

void BM_IsPublicIp(benchmark::State& state) {
  const kestrune::core::IpAddress addresses[] = {
      *kestrune::core::IpAddress::parse("93.184.216.34"),
      *kestrune::core::IpAddress::parse("172.31.0.1"),
      *kestrune::core::IpAddress::parse("2606:4700::1111"),
      *kestrune::core::IpAddress::parse("::ffff:10.1.2.3"),
  };
  for (auto _ : state) {
    for (const auto& a : addresses) benchmark::DoNotOptimize(kestrune::core::is_public_ip(a));
  }
  state.SetItemsProcessed(state.iterations() * 4);
}
BENCHMARK(BM_IsPublicIp);

}  // namespace
