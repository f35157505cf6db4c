// The keyword radar: its word rules, kinds, rounding and window, the link ideas, the JSON form,
// and a comparison with the grouping statement and a plain link search on random data.
#include "keywords/radar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "gsc/metrics.hpp"
#include "keywords/keywords_json.hpp"
#include "wins/gsc_fixture.hpp"

namespace kestrune::keywords {
namespace {

using wins::testing::GscDb;
using wins::testing::GscRow;

// query_intent gives every input one of three labels, and these cases pin the whole-word rule:
// letters in other scripts and upper case still match, and punctuation and dashes split words. An
// empty or symbol-only query falls back to "informational", and a listed word only counts when it
// stands as a whole word.
TEST(QueryIntent, WholeWordsAgainstTheTwoLists) {
  const struct {
    const char* query;
    const char* intent;
  } cases[] = {
      {"Best price for SEO", "transactional"},  // the transactional list is tried first
      {"BUY now", "transactional"},
      {"top10 tools", "commercial"},  // top10 is one word, not "top"
      {"near-me plumber", "transactional"},
      {"how to", "informational"},
      {"???", "informational"},
      {"", "informational"},
      {"cheaper flights", "informational"},  // no partial matches
      {"crm ALTERNATIVES", "commercial"},
      {"agence SEO vs cabinet", "commercial"},
      {"\xC3\x9C"
       "BER review",
       "commercial"},                                                             // ÜBER review
      {"\xD0\xBA\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD1\x8C buy", "transactional"},  // купить buy
      {"SUBSCRIPTION\xE2\x80\x94"
       "box",
       "transactional"},  // an em dash separates words
  };
  // Streaming the query names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(query_intent(c.query), c.intent) << c.query;
  // This agrees with word_set below, where "x_yz" also splits at "_", into two words too short to
  // keep.
  EXPECT_EQ(query_intent("pricing_page"), "transactional");  // "_" separates words
}

// radar_kind tries its rules in order. Above 20.5 is "deep", and 7.5 up to 20.5 is "striking"
// whatever the CTR. Below that, "low_ctr" wins over "top3" (position up to 3.5) and "ranking"
// whenever the CTR is under a bar that depends on position. Each pair of cases sits on the two
// sides of one boundary; for example a CTR of 0.0199 is "ranking" at 6.5 but "low_ctr" at 6.49, so
// the bar moves between those two positions.
TEST(RadarKind, FirstRuleThatHolds) {
  const struct {
    double position;
    double ctr;
    const char* kind;
  } cases[] = {
      {20.51, 0.9, "deep"},     {20.5, 0.0, "striking"},   {7.5, 0.0, "striking"},
      {7.49, 0.0, "low_ctr"},   {7.4, 0.015, "ranking"},   {7.4, 0.0149, "low_ctr"},
      {3.5, 0.5, "top3"},       {3.51, 0.5, "ranking"},    {1.2, 0.13, "low_ctr"},
      {1.2, 0.14, "top3"},      {0.4, 0.139, "low_ctr"},   {0.4, 0.14, "top3"},
      {1.5, 0.074, "low_ctr"},  {1.5, 0.075, "top3"},      {6.5, 0.0149, "low_ctr"},
      {6.5, 0.0199, "ranking"}, {6.49, 0.0199, "low_ctr"},
  };
  // Both inputs are printed so that a failure shows which boundary moved.
  for (const auto& c : cases)
    EXPECT_EQ(radar_kind(c.position, c.ctr), c.kind) << c.position << " " << c.ctr;
}

// word_set keeps words of at least four characters, lower-cased, merges duplicates and sorts the
// result by bytes, which is why the multibyte words come after the ASCII ones. Digits count as
// word characters ("a1b2"), while "-" and "_" split words, so "SEO-tools" yields "tools" but not
// "seo".
TEST(WordSet, LongWordsLowerCased) {
  using Set = std::vector<std::string>;
  const struct {
    const char* text;
    Set words;
  } cases[] = {
      {"Cheap SEO-tools for shops", {"cheap", "shops", "tools"}},
      {"Caf\xC3\xA9 \xC3\x9C"
       "BER stra\xC3\x9F"
       "e",
       {"caf\xC3\xA9",
        "stra\xC3\x9F"
        "e",
        "\xC3\xBC"
        "ber"}},
      {"\xD0\x9A\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD1\x8C \xD0\x9D\xD0\x9E\xD0\xA3\xD0\xA2 "
       "\xD0\xB4\xD0\xBB\xD1\x8F",
       {"\xD0\xBA\xD1\x83\xD0\xBF\xD0\xB8\xD1\x82\xD1\x8C", "\xD0\xBD\xD0\xBE\xD1\x83\xD1\x82"}},
      {"tools TOOLS Tools", {"tools"}},
      // Counted before lower-casing: İst has 3 characters (4 once lower-cased) and stays out.
      {"\xC4\xB0st \xC4\xB0STA", {"i\xCC\x87sta"}},
      {"a1b2 x_yz", {"a1b2"}},
      {"", {}},
  };
  // Comparing vectors checks the order of the words as well as which words are present.
  for (const auto& c : cases) EXPECT_EQ(word_set(c.text), c.words) << c.text;
}

// Each test gets a fresh GscDb holding one site. radar() forwards to keyword_radar with defaults
// of at least 1 impression, up to 1000 rows and a 28-day window, so a test overrides only the
// argument it exercises.
class RadarTest : public ::testing::Test {
 protected:
  // g is declared before site and is therefore built first; site's initializer calls g.add_site
  // and relies on that order.
  RadarTest() : site(g.add_site("example.com")) {}
  RadarReport radar(std::int64_t min_impressions = 1, std::size_t limit = 1000,
                    std::uint32_t days = 28) {
    return keyword_radar(g.pool(), site, min_impressions, limit, days);
  }
  // Rows always land on this fixture's site, under the id that add_site returned.
  void add(std::vector<GscRow> rows) { g.add_rows(site, rows); }

  GscDb g;
  std::int64_t site;
};

// The window ends on the newest date in the data and reaches back days-1 days. From 2024-03-31, 28
// days start on 2024-03-04, so the 03-03 row's 100 impressions stay out and q sums to 10+1=11. A
// value of 0 behaves like 1. A value of 1000 starts on 2022-12-08, 479 days before the end, which
// is the same start a 480-day window gives, so "older", one day earlier, stays out.
TEST_F(RadarTest, WindowEndsAtTheNewestDay) {
  // With no rows there is no newest day, so both dates stay unset and the JSON writes them as
  // null.
  const auto empty = radar();
  EXPECT_FALSE(empty.start_date || empty.end_date);
  EXPECT_TRUE(empty.keywords.empty() && empty.link_ideas.empty());
  EXPECT_EQ(radar_report_to_json(empty),
            R"({"start_date":null,"end_date":null,"keywords":[],"link_ideas":[]})");

  // GscRow fields are date, query, page, clicks, impressions and position, in that order.
  add({{"2024-03-31", "q", "https://example.com/", 0, 10, 5},
       {"2024-03-04", "q", "https://example.com/", 0, 1, 5},
       {"2024-03-03", "q", "https://example.com/", 0, 100, 5},
       {"2022-12-08", "old", "https://example.com/", 0, 1, 5},
       {"2022-12-07", "older", "https://example.com/", 0, 1, 5}});
  const struct {
    std::uint32_t days;
    const char* start;
    std::int64_t q_impressions;
    std::size_t rows;
  } cases[] = {{28, "2024-03-04", 11, 1},
               {0, "2024-03-31", 10, 1},
               {1, "2024-03-31", 10, 1},
               {29, "2024-03-03", 111, 1},
               {1000, "2022-12-08", 111, 2}};
  // For every window keywords[0] is q. With the widest window its potential of 0.1×111=11.1 beats
  // old's 0.1.
  for (const auto& c : cases) {
    const auto r = radar(1, 1000, c.days);
    EXPECT_EQ(r.start_date, c.start) << c.days;
    EXPECT_EQ(r.end_date, "2024-03-31");
    ASSERT_EQ(r.keywords.size(), c.rows) << c.days;
    EXPECT_EQ(r.keywords[0].impressions, c.q_impressions) << c.days;
  }
}

// Month 13 does not parse as a date, so the report comes back empty with no dates even though a
// row exists.
TEST_F(RadarTest, NewestDayThatIsNoDateGivesTheEmptyReport) {
  add({{"2024-13-01", "q", "https://example.com/", 1, 10, 5}});
  const auto r = radar();
  EXPECT_FALSE(r.start_date);
  EXPECT_TRUE(r.keywords.empty());
}

// Traces: for "big", potential is 0.1×1234−50=73.4 and CTR is 50/1234≈0.0405, which rounds to
// 0.041. For "enough", 10−15 is floored at 0. Both 0.0625 and 2.25 are exact in binary, so these
// are true half-way cases for the rounding.
TEST_F(RadarTest, GroupFiguresAndRounding) {
  const std::string p = "https://example.com/p";
  add({
      {"2024-03-31", "third", p, 1, 3, 4},
      {"2024-03-31", "big", p, 50, 1234, 12},
      {"2024-03-31", "enough", p, 15, 100, 2},
      {"2024-03-31", "half ctr", p, 1, 16, 3},         // 0.0625 -> 0.063 (half away from zero)
      {"2024-03-31", "half position", p, 0, 4, 2.25},  // 2.25 -> 2.3
      {"2024-03-31", "weighted", p, 0, 1, 2},
      {"2024-03-30", "weighted", p, 0, 3, 10},  // (2 x 1 + 10 x 3) / 4 = 8
      {"2024-03-29", "weighted", p, 7, 0, 1},   // no impressions: left out, clicks too
      {"2024-03-31", "few", p, 0, 4, 5},
      {"2024-03-31", "only zero", p, 3, 0, 5},
  });
  // A minimum of 4 keeps "few", which has exactly 4 impressions, so the bound is inclusive.
  const auto r = radar(4);
  // Keying by query makes the lookups independent of row order; at() throws, and so fails the
  // test, if a query is missing.
  std::map<std::string, RadarRow> by_query;
  for (const auto& row : r.keywords) by_query[row.query] = row;
  EXPECT_EQ(by_query.count("third"), 0u);  // 3 impressions < 4
  EXPECT_EQ(by_query.count("only zero"), 0u);
  EXPECT_EQ(by_query.at("big").potential_clicks, 73.4);
  EXPECT_EQ(by_query.at("big").ctr, 0.041);
  EXPECT_EQ(by_query.at("enough").potential_clicks, 0.0);
  EXPECT_EQ(by_query.at("half ctr").ctr, 0.063);
  EXPECT_EQ(by_query.at("half position").position, 2.3);
  // The 7 clicks sat on the zero-impression row, so they vanish together with that row.
  EXPECT_EQ(by_query.at("weighted").clicks, 0);
  EXPECT_EQ(by_query.at("weighted").impressions, 4);
  EXPECT_EQ(by_query.at("weighted").position, 8.0);
  // The weighted position of 8 is at least 7.5, so the row is "striking" whatever its CTR.
  EXPECT_EQ(by_query.at("weighted").kind, "striking");
  // With a minimum of 1 only "only zero" stays out, leaving 7 rows. "enough" also has potential 0
  // but 100 impressions, so "third" (0.3−1, floored to 0) sorts after it.
  EXPECT_EQ(radar(1).keywords.size(), 7u);
  EXPECT_EQ(radar(1).keywords.back().query, "third");  // potential 0, fewer impressions
}

// Rows sort by potential clicks descending, then impressions descending, then query ascending.
// Here a has 4.0−1=3.0 like b and d but more impressions, and d comes after b only by name.
TEST_F(RadarTest, OrderAndLimit) {
  const std::string p = "https://example.com/p";
  add({
      {"2024-03-31", "b", p, 0, 30, 5},  // potential 3.0
      {"2024-03-31", "a", p, 1, 40, 5},  // potential 3.0, more impressions
      {"2024-03-31", "c", p, 0, 50, 5},  // potential 5.0
      {"2024-03-31", "d", p, 0, 30, 5},  // ties with b: query order
  });
  std::vector<std::string> order;
  for (const auto& row : radar().keywords) order.push_back(row.query);
  EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b", "d"}));
  // A limit of 1 keeps just the first row of that order.
  const auto one = radar(1, 1);
  ASSERT_EQ(one.keywords.size(), 1u);
  EXPECT_EQ(one.keywords[0].query, "c");
}

// A link idea pairs a deep or striking target row with the page that has the most clicks among
// pages sharing at least one kept word with the target's query. The target's own page and pages
// without clicks are skipped, and each target page gets at most one idea.
TEST_F(RadarTest, LinkIdeas) {
  const std::string home = "https://example.com/", a = "https://example.com/a",
                    b = "https://example.com/b", c = "https://example.com/c",
                    z = "https://example.com/z";
  add({
      // Targets (position >= 7.5), most impressions first: t1 on /c, t2 on /c, t3 on /z.
      {"2024-03-31", "widget repair guide", c, 0, 500, 9},
      {"2024-03-31", "widget cleaning", c, 0, 400, 25},
      {"2024-03-31", "gadget cleaning", z, 0, 300, 12},
      // Sources: /a and /b tie on 10 clicks, /home has more clicks but no shared word, /z has 0.
      {"2024-03-31", "widget store", a, 10, 100, 2},
      {"2024-03-31", "widgets", b, 10, 100, 2},
      {"2024-03-31", "repair widget", b, 0, 100, 2},
      {"2024-03-31", "home page", home, 90, 2000, 1},
      {"2024-03-31", "gadget things", z, 0, 100, 2},
  });
  // The kept row is "home page", whose potential of 200−90=110 is the highest; the limit cuts
  // keywords but not ideas.
  const auto r = radar(1, 1);
  ASSERT_EQ(r.keywords.size(), 1u);
  // The first target of /c finds /a (equal clicks with /b, smaller URL); its second target then
  // finds nothing new; /z's target shares "gadget" only with itself and "cleaning" with /c, which
  // has no clicks.
  ASSERT_EQ(r.link_ideas.size(), 1u);
  // The anchor is the target's query, target_position is its rounded position, and source_clicks
  // is the source page's summed clicks.
  const auto& idea = r.link_ideas[0];
  EXPECT_EQ(idea.source_page, a);
  EXPECT_EQ(idea.source_clicks, 10);
  EXPECT_EQ(idea.target_page, c);
  EXPECT_EQ(idea.anchor, "widget repair guide");
  EXPECT_EQ(idea.target_position, 9.0);
  // Computed before the cut: the kept row is none of the targets.
  EXPECT_NE(r.keywords[0].page, c);
}

// Targets go by impressions, so "lonely term" (900) is tried first. Neither "lonely" nor "term" is
// a word of /source, so it yields nothing and /target is not marked done; "shared term" then
// matches /source through "shared".
TEST_F(RadarTest, LinkIdeasSkipAPageUntilOneOfItsTargetsFindsASource) {
  const std::string s = "https://example.com/source", t = "https://example.com/target";
  add({
      {"2024-03-31", "lonely term", t, 0, 900, 15},  // no candidate: /target stays open
      {"2024-03-31", "shared term", t, 0, 800, 15},
      {"2024-03-31", "shared thing", s, 5, 50, 2},
  });
  const auto r = radar();
  // There is exactly one idea because a page is closed once one of its targets finds a source.
  ASSERT_EQ(r.link_ideas.size(), 1u);
  EXPECT_EQ(r.link_ideas[0].anchor, "shared term");
}

// Thirty striking targets (position 12) each sit on their own page with no clicks, and all share
// "topic" with the hub, the only page with clicks. Impressions of 100+i put topic 29 first, and
// the cap of 20 stops the list at topic 10.
TEST_F(RadarTest, AtMostTwentyIdeas) {
  std::vector<GscRow> rows = {{"2024-03-31", "hub topic", "https://example.com/hub", 9, 90, 1}};
  for (int i = 0; i < 30; ++i)
    rows.push_back({"2024-03-31", "topic " + std::to_string(i),
                    "https://example.com/t" + std::to_string(i), 0, 100 + i, 12});
  add(rows);
  const auto r = radar();
  ASSERT_EQ(r.link_ideas.size(), 20u);
  EXPECT_EQ(r.link_ideas.front().anchor, "topic 29");  // most impressions first
  EXPECT_EQ(r.link_ideas.back().anchor, "topic 10");
  for (const auto& idea : r.link_ideas) EXPECT_EQ(idea.source_page, "https://example.com/hub");
}

// Keyword and idea objects keep their fields in declared order rather than sorted. Unset volume
// and difficulty are written as null, and whole doubles are written as 9.0 and 2.0. The link idea
// rests on "tools", since "seo" has only three letters.
TEST_F(RadarTest, JsonKeysInDeclaredOrderWithNullMetrics) {
  add({{"2024-03-31", "seo tools", "https://example.com/t", 0, 20, 9},
       {"2024-03-31", "best seo tools", "https://example.com/h", 3, 10, 2}});
  // A limit of 1 keeps "seo tools" (potential 2.0) over "best seo tools" (1−3, floored to 0). The
  // page of "best seo tools", /h, still serves as the source with its 3 clicks.
  auto report = radar(1, 1);
  // cpc is set by hand to show a filled metric written as a number next to the null ones.
  report.keywords[0].cpc = 1.0;
  EXPECT_EQ(
      radar_report_to_json(report),
      R"({"start_date":"2024-03-04","end_date":"2024-03-31","keywords":[{"query":"seo tools",)"
      R"("page":"https://example.com/t","clicks":0,"impressions":20,"ctr":0.0,"position":9.0,)"
      R"("intent":"commercial","kind":"striking","potential_clicks":2.0,"volume":null,)"
      R"("difficulty":null,"cpc":1.0}],"link_ideas":[{"source_page":"https://example.com/h",)"
      R"("source_clicks":3,"target_page":"https://example.com/t","anchor":"seo tools",)"
      R"("target_position":9.0}]})");
}

// ---- The definition, written plainly, against random data ----

std::vector<RadarRow> sql_rows(db::Pool& pool, std::int64_t site, const std::string& start,
                               const std::string& end, std::int64_t min_impressions) {
  // The same figures come here from one GROUP BY over the raw rows. Position is weighted by
  // impressions, and zero-impression rows are dropped before summing, so their clicks vanish. The
  // inclusive minimum applies to the summed impressions, and rows are listed by query and then
  // page, the order the later stable sorts keep for ties.
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT query, page, SUM(clicks) c, SUM(impressions) i, SUM(position * impressions) / "
      "SUM(impressions) p\n"
      "         FROM gsc_rows WHERE site_id = ? AND date BETWEEN ? AND ? AND impressions > 0\n"
      "         GROUP BY query, page HAVING i >= ? ORDER BY query, page");
  // The bound values follow the order of the ? placeholders.
  st.bind_all(site, start, end, min_impressions);
  std::vector<RadarRow> out;
  while (st.step()) {
    RadarRow r;
    r.query = st.get_text(0);
    r.page = st.get_text(1);
    r.clicks = st.get_int64(2);
    r.impressions = st.get_int64(3);
    const double p = st.get_double(4);
    // Every group that is kept holds a row with impressions above 0, so the divisor is positive.
    const double ctr = static_cast<double>(r.clicks) / static_cast<double>(r.impressions);
    r.ctr = gsc::round_to(ctr, 3);
    r.position = gsc::round_to(p, 1);
    r.intent = query_intent(r.query);
    // The kind uses the unrounded position and CTR, so a position of 7.46, which prints as 7.5,
    // still classifies as below 7.5.
    r.kind = radar_kind(p, ctr);
    // Potential is a tenth of impressions minus clicks, floored at 0 and kept to one decimal; 1234
    // impressions and 50 clicks give 73.4.
    r.potential_clicks = gsc::round_to(
        std::max(0.0, 0.1 * static_cast<double>(r.impressions) - static_cast<double>(r.clicks)), 1);
    out.push_back(r);
  }
  return out;
}

// This search sums clicks and joins query words per page over all the rows given, then walks the
// deep and striking targets by impressions descending. The sort is stable, so ties keep the
// query-then-page order of sql_rows. Each target page gets at most one idea, and there are at most
// 20 ideas in all.
std::vector<LinkIdea> plain_link_ideas(const std::vector<RadarRow>& rows) {
  std::map<std::string, std::int64_t> clicks;
  std::map<std::string, std::set<std::string>> words;
  for (const auto& r : rows) {
    clicks[r.page] += r.clicks;
    for (auto& w : word_set(r.query)) words[r.page].insert(w);
  }
  std::vector<const RadarRow*> targets;
  for (const auto& r : rows)
    if (r.kind == "deep" || r.kind == "striking") targets.push_back(&r);
  std::stable_sort(targets.begin(), targets.end(), [](const RadarRow* a, const RadarRow* b) {
    return a->impressions > b->impressions;
  });
  std::vector<LinkIdea> ideas;
  // done holds target pages that already have an idea; a page whose target finds no source stays
  // open for its next target.
  std::set<std::string> done;
  for (const auto* t : targets) {
    if (ideas.size() == 20) break;
    if (done.count(t->page)) continue;
    const auto w = word_set(t->query);
    const std::string* best = nullptr;
    for (const auto& [page, page_words] : words) {
      // A page whose queries have no kept words never enters words, so it can never be a source.
      if (page == t->page || clicks[page] < 1) continue;
      const bool overlap = std::any_of(w.begin(), w.end(),
                                       [&](const std::string& x) { return page_words.count(x); });
      if (!overlap) continue;
      // The page with the most clicks wins, and equal clicks go to the smaller URL; for example /a
      // beats /b with 10 clicks each.
      if (!best || clicks[page] > clicks[*best] || (clicks[page] == clicks[*best] && page < *best))
        best = &page;
    }
    if (!best) continue;
    // target_position is the row's already-rounded position.
    ideas.push_back({*best, clicks[*best], t->page, t->query, t->position});
    done.insert(t->page);
  }
  return ideas;
}

// Twelve seeded rounds of random rows are built. For each, the reports for three windows and two
// minimums must serialize exactly like the SQL rows sorted and cut to 15 plus the plain link
// search, so aggregation, rounding, kinds, order and ideas are all checked together.
TEST(RadarOracle, MatchesTheStatementAndAPlainLinkSearch) {
  const std::vector<std::string> words = {"alpha",
                                          "beta",
                                          "cheap",
                                          "gamma",
                                          "best",
                                          "delta",
                                          "tools",
                                          "Omega",
                                          "x",
                                          "stra\xC3\x9F"
                                          "e"};
  // The fixed seed draws the same data on every run, so a failure repeats and is identified by the
  // printed round, days and minimum.
  std::mt19937 rng(7);
  for (int round = 0; round < 12; ++round) {
    GscDb g;
    const auto site = g.add_site("example.com");
    const auto other = g.add_site("other.com");
    std::vector<GscRow> rows;
    std::set<std::tuple<std::string, std::string, std::string>> keys;
    // Between 50 and 449 rows are drawn before duplicates are removed.
    const int n = 50 + static_cast<int>(rng() % 400);
    for (int i = 0; i < n; ++i) {
      std::string q = words[rng() % words.size()];
      // Up to two extra words are added, giving queries of one to three words, with repeats
      // possible.
      for (int k = static_cast<int>(rng() % 3); k > 0; --k) q += " " + words[rng() % words.size()];
      // Round r spreads rows over 3+2r pages, from 3 up to 25, so the later rounds share fewer
      // pages.
      const std::string page = "https://example.com/p" + std::to_string(rng() % (3 + round * 2));
      // Dates run from the 10th to the 31st of March, so windows of 1, 7 and 28 days from the
      // newest day cut this range differently.
      const std::string date = "2024-03-" + std::to_string(10 + rng() % 22);
      // A repeated (date, query, page) is skipped, so each key occurs at most once per site.
      if (!keys.insert({date, q, page}).second) continue;
      // About one row in seven has no impressions, which exercises the rule that drops such rows
      // and their clicks.
      const std::int64_t impressions = rng() % 7 == 0 ? 0 : static_cast<std::int64_t>(rng() % 60);
      // Positions run from 1.0 to 30.75 in quarter steps. This covers every kind and lands on .25
      // and .75, the half-way cases for one-decimal rounding.
      rows.push_back({date, q, page, static_cast<std::int64_t>(rng() % 4 * (rng() % 2)),
                      impressions, 1 + static_cast<double>(rng() % 120) / 4.0});
    }
    g.add_rows(site, rows);
    // This row on another site has clicks and shares words with the queries. If the radar read
    // across sites, it would change sums or appear as a source.
    g.add_rows(other, {{"2024-03-31", "alpha beta", "https://other.com/", 50, 500, 9}});
    for (const std::uint32_t days : {1u, 7u, 28u}) {
      for (const std::int64_t min_impressions : {1, 20}) {
        const auto report = keyword_radar(g.pool(), site, min_impressions, 15, days);
        // The report's own dates are reused, so this compares everything but the window itself,
        // which WindowEndsAtTheNewestDay covers.
        auto expected_rows =
            sql_rows(g.pool(), site, *report.start_date, *report.end_date, min_impressions);
        // Ideas come from the full list before sorting and cutting, matching the radar, which
        // finds ideas before applying the limit.
        RadarReport expected{
            report.start_date, report.end_date, {}, plain_link_ideas(expected_rows)};
        // The stable sort leaves rows equal in potential and impressions in query-then-page order.
        std::stable_sort(expected_rows.begin(), expected_rows.end(),
                         [](const RadarRow& a, const RadarRow& b) {
                           if (a.potential_clicks != b.potential_clicks)
                             return a.potential_clicks > b.potential_clicks;
                           return a.impressions > b.impressions;
                         });
        if (expected_rows.size() > 15) expected_rows.resize(15);
        expected.keywords = expected_rows;
        // Comparing the JSON text checks every field, nulls and rounding included, in one
        // assertion.
        EXPECT_EQ(radar_report_to_json(report), radar_report_to_json(expected))
            << round << " " << days << " " << min_impressions;
      }
    }
  }
}

}  // namespace
}  // namespace kestrune::keywords
