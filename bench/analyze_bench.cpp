// Cost of analysing one engine answer for a site with 30 brand terms and 30 competitors, on
// answers of 20 KB and 100 KB: `answers/s` is the rate. The 1 KB answer shows the fixed cost of
// a call, which is mostly the compiling of the 61 term patterns (30 + 30 + the domain).
//
// The answer is generated prose (a fixed seed): mostly English with some Cyrillic sentences,
// a Markdown list of products in which a few competitors and the brand are named, URLs every few
// sentences (some on the site), and words that hold a term inside them ("toolbox" for "box"), so
// that the whole-word test fails and the search goes on. The engine gives 10 source URLs.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <vector>

#include "db/sites.hpp"
#include "mentions/analysis.hpp"

namespace {

namespace mentions = kestrune::mentions;

kestrune::db::Site bench_site() {
  kestrune::db::Site site;
  site.id = 1;
  site.domain = "acme-widgets.io";
  site.brand_terms = {"Acme", "Acme Widgets", "AcmeCloud", "Box"};
  for (int i = static_cast<int>(site.brand_terms.size()); i < 30; ++i)
    site.brand_terms.push_back(fmt::format("Acme Product {}", i));
  for (int i = 0; i < 30; ++i) site.competitors.push_back(fmt::format("Rival{}", i));
  site.competitors[3] = "\u042F\u043D\u0434\u0435\u043A\u0441";  // Cyrillic
  site.competitors[4] = "C++ Tools";
  return site;
}

std::string bench_text(std::size_t bytes) {
  static const std::vector<std::string> sentences = {
      "Choosing a widget platform depends on your team size and budget. ",
      "Many teams keep a toolbox of smaller utilities next to their main system. ",
      "\u041B\u0443\u0447\u0448\u0435 \u0432\u0441\u0435\u0433\u043E "
      "\u0441\u0440\u0430\u0432\u043D\u0438\u0442\u044C \u043D\u0435\u0441\u043A\u043E\u043B\u044C"
      "\u043A\u043E \u0432\u0430\u0440\u0438\u0430\u043D\u0442\u043E\u0432. ",
      "Pricing usually starts at $10 per seat (billed yearly), with discounts for startups. ",
      "Integrations with mailboxes, inboxes and sandboxes matter for larger companies. ",
      "Support quality varies; read recent reviews before you sign a contract. ",
  };
  std::mt19937 rng(42);
  std::string text;
  int item = 0;
  while (text.size() < bytes) {
    const auto pick = rng() % 10;
    if (pick < 6) {
      text += sentences[rng() % sentences.size()];
    } else if (pick < 8) {
      const auto rival = rng() % 40;  // some numbers name no competitor
      text +=
          fmt::format("\n{}. **Rival{}** \u2014 a solid choice for small teams. ", ++item, rival);
    } else if (pick == 8) {
      text += fmt::format("See https://www.example{}.com/reviews/widgets-{}. ", rng() % 50, item);
    } else {
      text += item % 3 == 0
                  ? "Acme Widgets is often recommended (https://acme-widgets.io/pricing). "
                  : "Compare it with https://docs.acme-widgets.io/start, too. ";
    }
  }
  return text;
}

void BM_AnalyzeAnswer(benchmark::State& state) {
  const auto site = bench_site();
  mentions::EngineAnswer answer;
  answer.text = bench_text(static_cast<std::size_t>(state.range(0)) * 1024);
  for (int i = 0; i < 10; ++i) answer.urls.push_back(fmt::format("https://source{}.example/", i));
  std::size_t urls = 0;
  for (auto _ : state) {
    const auto analysis = mentions::analyze_answer(site, answer);
    urls += analysis.urls.size();
    benchmark::DoNotOptimize(analysis);
  }
  state.counters["answers/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["bytes"] = static_cast<double>(answer.text.size());
  benchmark::DoNotOptimize(urls);
}

}  // namespace

BENCHMARK(BM_AnalyzeAnswer)->Arg(1)->Arg(20)->Arg(100)->Unit(benchmark::kMillisecond);
