/*
 * Checks the shared text helpers: the two domain normalizers, search-term cleaning, RFC 3339 and
 * day formatting, the replaceable clock, UTF-8 repair and trimming, and AppError's text and debug
 * forms. Most tests are tables of input and expected output, and they stream the input on failure
 * so a failing row names itself. The clock test resets the clock when it ends, so later tests do
 * not see a fixed time.
 */
#include "core/text.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core/error.hpp"

namespace kestrune::core {
namespace {

TEST(NormalizeDomain, Table) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"  HTTPS://WWW.Example.COM/  ", "example.com"},
      {"https://https://www.www.example.com///", "example.com"},
      {"http://https://example.com", "https://example.com"},
      {"https://http://example.com", "example.com"},
      {"www.http://example.com", "http://example.com"},
      {"example.com/blog/", "example.com/blog"},
      {"example.com:8080", "example.com:8080"},
      {"www-example.com", "www-example.com"},
      {"wwwexample.com", "wwwexample.com"},
      {"///", ""},
      {"", ""},
      {"\u00A0\u3000Example.com\u2003", "example.com"},
      {"\u00C9COLE.fr", "\u00C9cole.fr"},  // only ASCII letters are lower-cased
      {"example.com?q=1#x", "example.com?q=1#x"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_domain(c.input), c.expected) << c.input;
}

TEST(CleanReportDomain, Table) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {" http://https://Example.COM// ", "example.com"},
      {"https://http://example.com", "http://example.com"},  // "http://" goes first
      {"HTTP://Example.com", "http://example.com"},          // prefixes compare before lower-casing
      {"http://http://www.Example.com", "www.example.com"},
      {"example.com/Blog/", "example.com/blog"},
      {"127.0.0.1:8443", "127.0.0.1:8443"},
      {"\u00A0\u3000\u00C9COLE.fr\u2003", "\u00E9cole.fr"},  // Unicode white space and case
      {"https://", ""},
      {"   ", ""},
      {"///", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_report_domain(c.input), c.expected) << c.input;
}

// Terms are trimmed and blanks dropped. Duplicates that differ only in ASCII case keep their first
// spelling, here "Acme".
TEST(CleanTerms, TrimsDedupesAndClips) {
  EXPECT_EQ(clean_terms({"  Acme ", "ACME", "Acme Widgets", "", "   "}),
            (std::vector<std::string>{"Acme", "Acme Widgets"}));
  // Non-ASCII case differences are distinct terms.
  EXPECT_EQ(clean_terms({"\u00C9clair", "\u00E9clair"}).size(), 2u);
  // 80 characters, whatever their byte length; terms equal in their first 80 are duplicates.
  std::string long_term;
  for (int i = 0; i < 100; ++i) long_term += "\u00E9";
  auto out = clean_terms({long_term, long_term + "x"});
  ASSERT_EQ(out.size(), 1u);
  // Clipping counts code points, not bytes: 80 two-byte characters make 160 bytes, and the x
  // beyond them does not make the second term distinct.
  EXPECT_EQ(char_count(out[0]), 80u);
  EXPECT_EQ(out[0].size(), 160u);
}

// The cap of 30 applies after deduplication: 31 distinct terms keep t0 to t29.
TEST(CleanTerms, CapCountsDistinctTerms) {
  std::vector<std::string> terms;
  for (int i = 0; i < 31; ++i) terms.push_back("t" + std::to_string(i));
  auto out = clean_terms(terms);
  ASSERT_EQ(out.size(), 30u);
  EXPECT_EQ(out.back(), "t29");

  std::vector<std::string> repeated;
  for (int i = 0; i < 25; ++i) repeated.push_back("Term" + std::to_string(i));
  for (int i = 0; i < 15; ++i) repeated.push_back("TERM" + std::to_string(i));
  // The 15 upper-case repeats take no slot, so all 25 distinct terms stay.
  EXPECT_EQ(clean_terms(repeated).size(), 25u);
}

TEST(Rfc3339, FractionDigits) {
  using namespace std::chrono;
  // Fraction digits follow the precision: none for whole seconds, three for milliseconds, six for
  // microseconds and nine for nanoseconds. The offset is written as +00:00, not Z.
  const sys_seconds base = sys_days{2026y / 1 / 2} + 3h + 4min + 5s;
  EXPECT_EQ(format_rfc3339(base), "2026-01-02T03:04:05+00:00");
  EXPECT_EQ(format_rfc3339(base + 250ms), "2026-01-02T03:04:05.250+00:00");
  EXPECT_EQ(format_rfc3339(base + 1500us), "2026-01-02T03:04:05.001500+00:00");
  EXPECT_EQ(format_rfc3339(time_point_cast<system_clock::duration>(base) + nanoseconds(7)),
            "2026-01-02T03:04:05.000000007+00:00");
  EXPECT_EQ(format_day(0), "1970-01-01");
}

TEST(Clock, InjectableForTests) {
  using namespace std::chrono;
  // now_unix drops the injected 900ms and gives the whole second.
  set_clock_for_tests([] { return system_clock::time_point(seconds(1'700'000'000) + 900ms); });
  EXPECT_EQ(now_unix(), 1'700'000'000);
  // nullptr restores the real clock, whose time must be later than the injected value.
  set_clock_for_tests(nullptr);
  EXPECT_GT(now_unix(), 1'700'000'000);
}

TEST(Utf8, LossyDecodingAndTrim) {
  // Each bad byte run becomes one U+FFFD: the stray 0xFF does, and so does the truncated
  // three-byte sequence at the end.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b\xE2\x82"),
            "a\uFFFDb\uFFFD");
  EXPECT_TRUE(is_valid_utf8("\u20AC"));
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));  // a surrogate
  // trim_ws removes Unicode white space such as U+2028 and U+0085, not only ASCII, while the inner
  // space stays.
  EXPECT_EQ(trim_ws("\t\u2028 x y \u0085"), "x y");
  // take_chars counts code points, so 2 keeps two characters spread over three bytes.
  EXPECT_EQ(take_chars("\u00E9t\u00E9", 2), "\u00E9t");
}

TEST(AppErrorText, DisplayAndDebugForms) {
  struct {
    AppError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {AppError::invalid("site has no Search Console property"),
       "site has no Search Console property", "Invalid(\"site has no Search Console property\")"},
      {AppError::invalid("say \"hi\"\\\n\t\r"), "say \"hi\"\\\n\t\r",
       "Invalid(\"say \\\"hi\\\"\\\\\\n\\t\\r\")"},
      {AppError::upstream(403, "forbidden"), "upstream 403: forbidden",
       "Upstream(403, \"forbidden\")"},
      {AppError::invalid(std::string("nul\0bell\x07", 9) + "e\u0301\u200B"), "",
       "Invalid(\"nul\\0bell\\u{7}e\\u{301}\\u{200b}\")"},
      {AppError(DbError(5, "database is locked")), "database: database is locked",
       "Db(Sqlite { code: 5, message: \"database is locked\" })"},
      {AppError(HttpError(28, "timed out")), "http: timed out",
       "Http(Transport { code: 28, description: \"timed out\" })"},
  };
  for (const auto& c : cases) {
    // An empty expected text skips the text() check for the row with an embedded NUL, where only
    // the debug form is compared.
    if (*c.text) {
      EXPECT_EQ(c.error.text(), c.text);
    }
    EXPECT_EQ(c.error.debug(), c.debug) << c.error.text();
  }
  // debug_quote leaves printable non-ASCII, such as accented and CJK letters, unescaped.
  EXPECT_EQ(debug_quote("caf\u00E9 \u65E5\u672C"), "\"caf\u00E9 \u65E5\u672C\"");
}

}  // namespace
}  // namespace kestrune::core
