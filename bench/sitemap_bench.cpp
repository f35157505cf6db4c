// The sitemap parsers on a normal sitemap and on hostile inputs, and a whole check run against a
// slow fake site.
//
// Parsers: a sitemap of 30,000 entries (about 2.4 MiB); 3 MiB of unclosed <url> elements; the
// page-head scan of 3 MiB of unclosed <meta tags; a robots rule of 10,000 "*" against a 4,000-byte
// path. Each must run in milliseconds (linear time).
//
// Run: a sitemap of 5,000 URLs (first 1,000 fetched) against a fake site on 127.0.0.1 that waits
// 20 ms before each page answer. With 4 pages in flight the floor is 1,000 x 20 ms / 4 = 5 s.
// The counter "peak_rss_mb" shows the process's peak resident size after the run; running the
// 1,000-entry case first and the 5,000-entry case second shows whether it grows with the entries.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <string>
#include <thread>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "sitemap/page_check.hpp"
#include "sitemap/parse.hpp"

#ifdef KESTRUNE_BENCH_FAKES
#include "sitemap/run.hpp"
#include "sitemap/store.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clients.hpp"
#endif

namespace {

using namespace kestrune;

std::string sitemap_of(int entries, const std::string& base) {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
  for (int i = 0; i < entries; ++i) {
    xml += "  <url><loc>" + base + "/blog/2026/a-post-about-things-" + std::to_string(i) +
           "</loc><lastmod>2026-01-02</lastmod></url>\n";
  }
  return xml + "</urlset>\n";
}

std::string repeated(const std::string& unit, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + unit.size());
  while (out.size() < bytes) out += unit;
  return out;
}

void BM_ParseSitemap30000(benchmark::State& state) {
  const std::string xml = sitemap_of(30'000, "https://example.com");
  for (auto _ : state) {
    auto parsed = sitemap::parse_sitemap_xml(xml);
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_ParseSitemap30000)->Unit(benchmark::kMillisecond);

void BM_ParseSitemapUnclosedUrl3MiB(benchmark::State& state) {
  const std::string xml = "<urlset>" + repeated("<url><loc>https://e.com/x</loc>", 3 << 20);
  for (auto _ : state) {
    auto parsed = sitemap::parse_sitemap_xml(xml);
    benchmark::DoNotOptimize(parsed);
  }
}
BENCHMARK(BM_ParseSitemapUnclosedUrl3MiB)->Unit(benchmark::kMillisecond);

void BM_HeadScanUnclosedMeta3MiB(benchmark::State& state) {
  const std::string body = "<html><head>" + repeated("<meta name=robots content=noindex ", 3 << 20);
  for (auto _ : state) {
    benchmark::DoNotOptimize(sitemap::has_noindex(body, std::nullopt));
  }
}
BENCHMARK(BM_HeadScanUnclosedMeta3MiB)->Unit(benchmark::kMillisecond);

void BM_RobotsRuleOf10000Stars(benchmark::State& state) {
  std::string rule = "/";
  for (int i = 0; i < 10'000; ++i) rule += "a*";
  const std::vector<sitemap::RobotsRule> rules = {{false, rule}};
  const std::string path = "/" + std::string(4'000, 'a');
  for (auto _ : state) benchmark::DoNotOptimize(sitemap::robots_disallows(rules, path));
}
BENCHMARK(BM_RobotsRuleOf10000Stars)->Unit(benchmark::kMillisecond);

#ifdef KESTRUNE_BENCH_FAKES
void BM_RunAgainstSlowSite(benchmark::State& state) {
  const int entries = static_cast<int>(state.range(0));
  support::FakeServer fake;
  const std::string base = "http://example.com:" + std::to_string(fake.port());
  fake.on("/s.xml", support::FakeResponse{200, sitemap_of(entries, base)});
  for (int i = 0; i < 1000; ++i) {
    fake.on("/blog/2026/a-post-about-things-" + std::to_string(i), [](const support::FakeRequest&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      return support::FakeResponse{200, "<html><head><title>x</title></head></html>", "text/html"};
    });
  }
  testing::TempDir dir;
  core::AppState app = app::open_state(core::Settings{}, dir.file("seo.sqlite"));
  app.check_http = support::loopback_check_client({{"example.com", "127.0.0.1"}});
  {
    auto conn = app.db->acquire();
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (1, 'example.com', 0)");
  }
  sitemap::store_sitemap_url(*app.db, 1, base + "/s.xml");
  const db::Site site = *db::get_site(*app.db, "example.com");
  for (auto _ : state) {
    const auto run_id = sitemap::start_sitemap_run(*app.db, 1);
    sitemap::finish_sitemap_run(app, site, run_id);
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
// The fetch of the 5,000-entry sitemap alone (about 450 KB), through the guarded fetch.
void BM_FetchSitemap5000(benchmark::State& state) {
  support::FakeServer fake;
  const std::string base = "http://example.com:" + std::to_string(fake.port());
  fake.on("/s.xml", support::FakeResponse{200, sitemap_of(5000, base)});
  const auto client = support::loopback_check_client({{"example.com", "127.0.0.1"}});
  for (auto _ : state) benchmark::DoNotOptimize(core::fetch_page(*client, base + "/s.xml"));
}
BENCHMARK(BM_FetchSitemap5000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(BM_RunAgainstSlowSite)
    ->Arg(1000)
    ->Arg(5000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
#endif

}  // namespace
