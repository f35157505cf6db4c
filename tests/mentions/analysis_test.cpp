/*
 * Checks the mention analysis with table-driven cases. find_term should return the byte offset of
 * a whole-word, case-folded match. urls_in_text should return the URLs it cuts out of prose.
 * analyze_answer should report mentioned, cited, brand_rank, competitors and urls for a site and
 * an engine answer. Each table is run in a loop, and every failing expectation prints its row's
 * text or label, so one broken row does not hide the rest.
 */
#include "mentions/analysis.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "core/unicode.hpp"

namespace kestrune::mentions {
namespace {

using Strings = std::vector<std::string>;
// Spells "not found" in the tables, so rows that expect no match line up with rows that expect an
// offset.
constexpr std::optional<std::size_t> k_none = std::nullopt;

// Expected values are byte offsets into the UTF-8 text, not character counts. In the Cyrillic row,
// "Лучше" and "всего" take 10 bytes each plus two spaces, so the term starts at byte 22 although
// it is the 13th character.
TEST(FindTerm, WholeWordsInAnyCase) {
  struct {
    const char* text;
    const char* term;
    std::optional<std::size_t> expected;
  } cases[] = {
      {"Acme, and more", "Acme", 0},
      {"We like ACME.", "acme", 8},
      {"the end: acme", "Acme", 9},
      {"Acme_Corp", "Acme", k_none},  // the underscore is a word character
      {"Acme2 Acme", "Acme", 6},      // so is a digit
      {"toolbox", "Box", k_none},
      {"toolbox, then Box", "box", 14},  // a failed boundary searches on
      {"boxbox box", "box", 7},
      {"a.b.c", "b", 2},
      {"Try  Acme ", "  Acme\t", 5},  // the term is trimmed
      {"anything", "", k_none},
      {"   ", "   ", k_none},
      {"a\u00A0b", "\u00A0", k_none},  // white space only: never found
      // Unicode letters, marks and connectors are word characters; case folds in any script.
      {"\u041B\u0443\u0447\u0448\u0435 \u0432\u0441\u0435\u0433\u043E "
       "\u042F\u043D\u0434\u0435\u043A\u0441.",
       "\u042F\u043D\u0434\u0435\u043A\u0441", 22},
      {"\u042F\u041D\u0414\u0415\u041A\u0421!", "\u044F\u043D\u0434\u0435\u043A\u0441", 0},
      {"\u042F\u043D\u0434\u0435\u043A\u0441\u043E\u043C", "\u042F\u043D\u0434\u0435\u043A\u0441",
       k_none},
      {"cafe\u0301", "cafe", k_none},   // a combining mark continues the word
      {"foo\u203Fbar foo", "foo", 10},  // undertie is connector punctuation
      {"\u00FCber \u00DCBER", "\u00DCber", 0},
      {"\u00C9cole", "\u00E9COLE", 0},
      {"\u212A", "k", 0},                  // Kelvin sign folds to k
      {"Stra\u00DFe", "STRASSE", k_none},  // simple case folding only
      {"Acme\u00B2", "Acme", 0},           // superscript two is no word character
      {"\u4E2D\u6587 Acme\u4E2D", "Acme", k_none},
      // An end of the term that is not alphanumeric may touch anything on that side.
      {"I use C++17 daily", "C++", 6},
      {"xC++", "C++", k_none},
      {"C+++", "c++", 0},
      {"x(Acme)y", "(Acme)", 1},
      {"net.NET", ".net", 3},
      {".NETwork", ".net", k_none},
      // Characters with a meaning in patterns match only themselves.
      {"a-b axb", "a.b", k_none},
      {"cost: $5 (approx)", "$5 (approx)", 6},
      {"x a|b y", "a|b", 2},
      {"[x]", "[x]", 0},
      {"\\d", "\\d", 0},
  };
  // Streaming text and term makes a failure name the row that broke.
  for (const auto& c : cases)
    EXPECT_EQ(find_term(c.text, c.term), c.expected) << c.text << " / " << c.term;
}

TEST(UrlsInText, PatternAndTrailingPunctuation) {
  struct {
    const char* text;
    Strings expected;
  } cases[] = {
      {"See https://a.example/pricing.", {"https://a.example/pricing"}},
      {"(https://a.example/x) and [http://b.example/y]",
       {"https://a.example/x", "http://b.example/y"}},
      {"https://a.example/x.:; https://a.example/x;b.",
       {"https://a.example/x", "https://a.example/x;b"}},
      {"<https://a.example/x>, \"https://b.example\" 'https://c.example' `https://d.example`",
       {"https://a.example/x", "https://b.example", "https://c.example", "https://d.example"}},
      {"https://a.example,https://b.example", {"https://a.example", "https://b.example"}},
      {"HTTPS://a.example Http://b.example ftp://c.example", {}},
      {"https:// nothing", {}},
      {"https://...", {"https://"}},
      {"xhttps://a.example/\u00E9t\u00E9?q=\u4E2D", {"https://a.example/\u00E9t\u00E9?q=\u4E2D"}},
      {"https://a.example/a\u00A0b https://b.example\u3000c https://c.example\u2028d",
       {"https://a.example/a", "https://b.example", "https://c.example"}},
      {"https://a.example https://a.example", {"https://a.example", "https://a.example"}},
  };
  for (const auto& c : cases) EXPECT_EQ(urls_in_text(c.text), c.expected) << c.text;
}

// The pattern's spelled-out class ends a URL at exactly the Unicode White_Space characters.
TEST(UrlsInText, EndsAtEveryUnicodeWhiteSpaceAndNothingElse) {
  // ASCII characters that also end a URL; with white space, they are the only characters the test
  // treats as stops.
  const std::string stops = ")]>\"'`,";
  // Starts at 1 to skip NUL. The upper bound holds because the loop at the end checks that
  // is_white_space is false from 0x3100 on.
  for (char32_t c = 1; c < 0x3100; ++c) {
    // Surrogate code points are no scalar values and have no UTF-8 encoding.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string text = "http://a";
    core::append_utf8(text, c);
    text += "b";
    const bool ends = core::is_white_space(c) ||
                      (c < 0x80 && stops.find(static_cast<char>(c)) != std::string::npos);
    const Strings urls = urls_in_text(text);
    // ASSERT stops the iteration before urls[0] is read from an empty vector; the code point is
    // printed in hex.
    ASSERT_EQ(urls.size(), 1u) << std::hex << static_cast<unsigned>(c);
    EXPECT_EQ(urls[0], ends ? "http://a" : text) << std::hex << static_cast<unsigned>(c);
  }
  // Includes the surrogates, which is_white_space must also reject.
  for (char32_t c = 0x3100; c <= 0x10FFFF; ++c)
    ASSERT_FALSE(core::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

// Builds a site with a fixed id of 1; the rows vary only the domain, brand terms and competitors.
db::Site site(std::string domain, Strings brand_terms, Strings competitors) {
  db::Site s;
  s.id = 1;
  s.domain = std::move(domain);
  s.brand_terms = std::move(brand_terms);
  s.competitors = std::move(competitors);
  return s;
}

// The five analyze_answer results that each row compares one by one.
struct Expected {
  bool mentioned;
  bool cited;
  std::optional<std::int64_t> brand_rank;
  Strings competitors;
  Strings urls;
};

// Half-open range: numbered_urls(0, 50) yields the 50 URLs n0 to n49.
Strings numbered_urls(int from, int to) {
  Strings urls;
  for (int i = from; i < to; ++i) urls.push_back(fmt::format("https://n{}.example/", i));
  return urls;
}

// brand_rank is expected to be 1 plus the competitors named before the earliest brand term. For
// "Try Umbrella or Globex; Acme…", that is 3. competitors follows the site's list order, not text
// order.
TEST(AnalyzeAnswer, Table) {
  const db::Site acme = site("acme.io", {"Acme"}, {"Globex", "Initech", "Umbrella"});
  Strings sixty = numbered_urls(0, 60);
  // Index 60 of 61, past the 50 kept URLs. The row expects cited to stay false, so only kept URLs
  // are checked for the site.
  sixty.push_back("https://acme.io/late");
  const Strings first_fifty = numbered_urls(0, 50);

  struct {
    const char* label;
    db::Site site;
    std::string text;
    Strings engine_urls;
    Expected expected;
  } cases[] = {
      {"nothing", acme, "No idea.", {}, {false, false, std::nullopt, {}, {}}},
      {"brand after two competitors and before a third",
       acme,
       "Try Umbrella or Globex; Acme is fine; Initech too.",
       {},
       {true, false, 3, {"Globex", "Initech", "Umbrella"}, {}}},
      {"brand first", acme, "acme beats globex", {}, {true, false, 1, {"Globex"}, {}}},
      {"a competitor equal to a brand term is not ahead",
       site("acme.io", {"Acme"}, {"ACME", "Globex"}),
       "Globex, then Acme.",
       {},
       {true, false, 2, {"ACME", "Globex"}, {}}},
      {"the earliest brand term counts",
       site("acme.io", {"Acme Widgets", "AW"}, {"Globex"}),
       "AW leads, Globex follows, Acme Widgets last",
       {},
       {true, false, 1, {"Globex"}, {}}},
      {"cited without a brand term",
       acme,
       "See the docs.",
       {"https://docs.acme.io/start"},
       {true, true, std::nullopt, {}, {"https://docs.acme.io/start"}}},
      {"a brand term inside a written URL is named",
       site("acme.io", {"Acme"}, {}),
       "See https://docs.acme.io/start.",
       {},
       {true, true, 1, {}, {"https://docs.acme.io/start"}}},
      {"no brand terms: the domain is one, in any case",
       site("acme.io", {}, {}),
       "Try ACME.IO today",
       {},
       {true, false, 1, {}, {}}},
      {"the domain written in a URL is a brand term too",
       site("acme.io", {"Zeta"}, {"Globex"}),
       "Globex, or https://acme.io/x",
       {},
       {true, true, 2, {"Globex"}, {"https://acme.io/x"}}},
      {"brand term followed by an underscore is not found",
       acme,
       "Acme_tools and Globex",
       {},
       {false, false, std::nullopt, {"Globex"}, {}}},
      {"blank and spaced competitors",
       site("acme.io", {"Acme"}, {"   ", " Globex ", ""}),
       "Globex and Acme",
       {},
       {true, false, 2, {" Globex "}, {}}},
      {"Unicode brand at the end of a sentence",
       site("yandex.ru", {"\u042F\u043D\u0434\u0435\u043A\u0441"}, {"Google"}),
       "\u041B\u0443\u0447\u0448\u0435 \u0432\u0441\u0435\u0433\u043E "
       "\u042F\u043D\u0434\u0435\u043A\u0441. Google \u0442\u043E\u0436\u0435.",
       {},
       {true, false, 1, {"Google"}, {}}},
      {"a brand inside a longer word is not named",
       site("box.com", {"Box"}, {"Dropbox"}),
       "A toolbox and Dropbox.",
       {},
       {false, false, std::nullopt, {"Dropbox"}, {}}},
      {"engine URLs first, then the text's, each once",
       acme,
       "Read https://a.example and https://c.example and https://b.example.",
       {"https://b.example", "https://a.example", "https://b.example"},
       {false,
        false,
        std::nullopt,
        {},
        {"https://b.example", "https://a.example", "https://c.example"}}},
      {"duplicates compare case-sensitively",
       acme,
       "",
       {"https://A.example", "https://a.example"},
       {false, false, std::nullopt, {}, {"https://A.example", "https://a.example"}}},
      {"a Gemini title that is the bare host cites the site",
       acme,
       "Some text",
       {"Acme.IO", "https://vertexaisearch.example/redirect/1"},
       {true, true, std::nullopt, {}, {"Acme.IO", "https://vertexaisearch.example/redirect/1"}}},
      {"a subdomain title with spaces around it",
       acme,
       "",
       {"  blog.acme.io "},
       {true, true, std::nullopt, {}, {"  blog.acme.io "}}},
      {"a host with a path and no scheme is compared whole",
       acme,
       "",
       {"acme.io/pricing"},
       {false, false, std::nullopt, {}, {"acme.io/pricing"}}},
      {"another domain that merely ends in the same letters",
       acme,
       "",
       {"https://notacme.io/", "https://acme.io.evil.example/"},
       {false, false, std::nullopt, {}, {"https://notacme.io/", "https://acme.io.evil.example/"}}},
      {"a URL host in capitals with a port",
       acme,
       "",
       {"https://WWW.ACME.IO:8443/x"},
       {true, true, std::nullopt, {}, {"https://WWW.ACME.IO:8443/x"}}},
      {"a non-web URL with a host",
       acme,
       "",
       {"ftp://files.acme.io/a"},
       {true, true, std::nullopt, {}, {"ftp://files.acme.io/a"}}},
      {"the first 50 URLs are kept; the site's stands after them",
       acme,
       "",
       sixty,
       {false, false, std::nullopt, {}, first_fifty}},
      {"URLs of the text count towards the 50",
       acme,
       "https://acme.io/ in the text",
       numbered_urls(0, 50),
       {true, false, 1, {}, first_fifty}},
  };
  for (const auto& c : cases) {
    // The engine URLs are listed ahead of the text's URLs in the result, as the ordering row
    // shows.
    const AnswerAnalysis a = analyze_answer(c.site, EngineAnswer{c.text, c.engine_urls});
    // Comparing fields one at a time shows which result differs, tagged with the row label.
    EXPECT_EQ(a.mentioned, c.expected.mentioned) << c.label;
    EXPECT_EQ(a.cited, c.expected.cited) << c.label;
    EXPECT_EQ(a.brand_rank, c.expected.brand_rank) << c.label;
    EXPECT_EQ(a.competitors, c.expected.competitors) << c.label;
    EXPECT_EQ(a.urls, c.expected.urls) << c.label;
  }
}

}  // namespace
}  // namespace kestrune::mentions
