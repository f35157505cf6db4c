// Cost of the growth reports' page readings on pages at the 3 MiB cap, the largest any of them
// reads: the scan's analysis (Unicode lower-casing, 11 catalog patterns, the marker tests), the
// coach's page facts (three patterns) and the coach's sitemap reading (loc values and topic
// clusters of a 3 MiB sitemap, about 40,000 URLs). `bytes_per_second` is the rate.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "coach/page_info.hpp"
#include "coach/sitemap.hpp"
#include "core/fetch.hpp"
#include "opportunities/scan.hpp"

namespace {

namespace coach = kestrune::coach;
namespace opportunities = kestrune::opportunities;

// HTML made of a repeated block of markup with a script or two and some non-ASCII text; the
// title, heading and description come last, so every pattern runs over the whole page.
std::string bench_page(std::size_t bytes) {
  const std::string block =
      "<div class=\"card\"><p>Invoices for freelancers \u2014 fa\u00e7ade caf\u00e9 "
      "\u0441\u0447\u0451\u0442</p><a href=\"/pricing\">Pricing</a>"
      "<script src=\"https://cdn.example.net/app.js\"></script></div>\n";
  std::string page = "<html><head><meta name=\"viewport\" content=\"width=device-width\">";
  while (page.size() < bytes) page += block;
  page +=
      "<title>Acme: invoices for freelancers</title><meta name=\"description\" content=\"x\">"
      "<h1 class=\"hero\">Send <em>invoices</em></h1>js.driftt.com</html>";
  return page;
}

std::string bench_sitemap(std::size_t bytes) {
  std::string body = "<?xml version=\"1.0\"?><urlset>\n";
  for (int i = 0; body.size() < bytes; ++i) {
    body += fmt::format(
        "<url><loc>https://acme.example/{}/post-{}</loc><lastmod>2026-01-01</lastmod></url>\n",
        i % 9 == 0 ? "blog" : (i % 3 == 0 ? "docs" : "guides"), i);
  }
  return body + "</urlset>";
}

void BM_AnalyzeProspectPage(benchmark::State& state) {
  const std::string page = bench_page(kestrune::core::k_page_body_cap);
  for (auto _ : state) {
    auto report =
        opportunities::analyze_prospect_page({"acme.example", page, true, "", true, true});
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_AnalyzeProspectPage)->Unit(benchmark::kMillisecond);

void BM_ExtractPageInfo(benchmark::State& state) {
  const std::string page = bench_page(kestrune::core::k_page_body_cap);
  for (auto _ : state) {
    auto info = coach::extract_page_info(page);
    benchmark::DoNotOptimize(info);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_ExtractPageInfo)->Unit(benchmark::kMillisecond);

void BM_ParseCoachSitemap(benchmark::State& state) {
  const std::string body = bench_sitemap(kestrune::core::k_page_body_cap);
  for (auto _ : state) {
    auto parsed = coach::parse_coach_sitemap(body);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseCoachSitemap)->Unit(benchmark::kMillisecond);

}  // namespace
