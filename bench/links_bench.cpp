// Link extraction of a listing page: a normal directory page, and hostile pages that must still
// be scanned in linear time. Each hostile case runs at two sizes; the time per byte must stay flat
// from the smaller to the larger one.
//
// - normal: a directory page of about 200 KiB with 1,000 links, 20 of them to the site.
// - bare: "<a " repeated (no ">" anywhere).
// - unclosed: "<a href=...>" to the site repeated, no closing tag anywhere; each opening tag would
//   look for a closing tag through the rest of the page.
// - closed_at_end: the unclosed ones followed by one closing tag: one link whose inner HTML is
//   the whole page.
// - unclosed_after_close: one closed link first, then the unclosed ones.
#include <benchmark/benchmark.h>

#include <string>

#include "backlinks/links.hpp"

namespace {

using namespace kestrune;

const core::Url& base() {
  static const core::Url url = *core::Url::parse("https://dir.example.org/listing/42");
  return url;
}

std::string normal_page() {
  std::string html =
      "<!doctype html><html><head><title>Listing</title>"
      "<meta name=\"description\" content=\"A listing\"></head><body>\n";
  for (int i = 0; i < 1000; ++i) {
    html += "<div class=\"entry\"><p>Some text about entry " + std::to_string(i) +
            " with <b>bold</b> words &amp; more words to fill the line.</p>";
    if (i % 50 == 0) {
      html += "<a href=\"https://www.example.com/page" + std::to_string(i) +
              "\" rel=\"noopener\">Example &amp; co <img src=x.png alt=logo></a>";
    } else {
      html += "<a href=\"/entry/" + std::to_string(i) + "\" class=\"more\">Read more</a>";
    }
    html += "</div>\n";
  }
  html += "</body></html>\n";
  return html;
}

std::string repeated(const std::string& prefix, const std::string& unit, int count) {
  std::string html = prefix;
  html.reserve(prefix.size() + unit.size() * static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) html += unit;
  return html;
}

void run(benchmark::State& state, const std::string& html) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto links = backlinks::extract_links(html, base(), "example.com");
    found = links.size();
    benchmark::DoNotOptimize(links);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
  state.counters["bytes"] = static_cast<double>(html.size());
  state.counters["links"] = static_cast<double>(found);
}

void BM_links_normal(benchmark::State& state) {
  static const std::string html = normal_page();
  run(state, html);
}
BENCHMARK(BM_links_normal)->Unit(benchmark::kMicrosecond);

void BM_links_bare(benchmark::State& state) {
  const std::string html = repeated("", "<a ", static_cast<int>(state.range(0)));
  run(state, html);
}
BENCHMARK(BM_links_bare)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_links_unclosed(benchmark::State& state) {
  const std::string html =
      repeated("", "<a href=\"https://example.com/x\">", static_cast<int>(state.range(0)));
  run(state, html);
}
BENCHMARK(BM_links_unclosed)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_links_unclosed_after_close(benchmark::State& state) {
  const std::string html =
      repeated("<a href=\"https://example.com/\">home</a>", "<a href=\"https://example.com/x\">",
               static_cast<int>(state.range(0)));
  run(state, html);
}
BENCHMARK(BM_links_unclosed_after_close)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_links_closed_at_end(benchmark::State& state) {
  std::string html =
      repeated("", "<a href=\"https://example.com/x\">", static_cast<int>(state.range(0)));
  html += "</a>";
  run(state, html);
}
BENCHMARK(BM_links_closed_at_end)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
