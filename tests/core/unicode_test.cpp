#include "core/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/text.hpp"

namespace kestrune::core {
namespace {

TEST(UnicodeClasses, Table) {
  struct {
    char32_t c;
    bool white_space;
    bool alphanumeric;
    bool word_char;
  } cases[] = {
      {U'a', false, true, true},
      {U'Z', false, true, true},
      {U'7', false, true, true},
      {U'_', false, false, true},       // connector punctuation: a word character only
      {U'\u203F', false, false, true},  // undertie, another connector
      {U'\u042F', false, true, true},   // Cyrillic capital ya
      {U'\u4E2D', false, true, true},   // CJK ideograph
      {U'\u0663', false, true, true},   // Arabic-Indic digit three (Nd)
      {U'\u00B2', false, true, false},  // superscript two (No): alphanumeric, not a word char
      {U'\u216B', false, true, true},   // Roman numeral twelve (Nl, Alphabetic)
      {U'\u0301', false, false, true},  // combining acute accent (Mn)
      {U'\u0903', false, true, true},   // Devanagari visarga (Mc, Alphabetic)
      {U'-', false, false, false},
      {U'+', false, false, false},
      {U'.', false, false, false},
      {U'\'', false, false, false},
      {U' ', true, false, false},
      {U'\t', true, false, false},
      {U'\n', true, false, false},
      {U'\u0085', true, false, false},   // next line
      {U'\u00A0', true, false, false},   // no-break space
      {U'\u2003', true, false, false},   // em space
      {U'\u2028', true, false, false},   // line separator
      {U'\u3000', true, false, false},   // ideographic space
      {U'\u200B', false, false, false},  // zero-width space is not White_Space
      {U'\uFFFD', false, false, false},
  };
  for (const auto& c : cases) {
    const auto label = static_cast<unsigned>(c.c);
    EXPECT_EQ(is_white_space(c.c), c.white_space) << std::hex << label;
    EXPECT_EQ(is_alphanumeric(c.c), c.alphanumeric) << std::hex << label;
    EXPECT_EQ(is_word_char(c.c), c.word_char) << std::hex << label;
  }
}

TEST(UnicodeClasses, AsciiWordCharsAreLettersDigitsAndUnderscore) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const bool expected =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    EXPECT_EQ(is_word_char(c), expected) << static_cast<unsigned>(c);
  }
}

TEST(CodePoints, ForwardAndBackward) {
  const std::string text = "a\u042F\u20AC\U0001F600";  // 1, 2, 3 and 4 bytes
  const struct {
    std::size_t pos;
    char32_t value;
    std::size_t length;
  } forward[] = {{0, U'a', 1}, {1, U'\u042F', 2}, {3, U'\u20AC', 3}, {6, U'\U0001F600', 4}};
  for (const auto& c : forward) {
    const CodePoint cp = code_point_at(text, c.pos);
    EXPECT_EQ(cp.value, c.value) << c.pos;
    EXPECT_EQ(cp.length, c.length) << c.pos;
    const CodePoint back = code_point_before(text, c.pos + c.length);
    EXPECT_EQ(back.value, c.value) << c.pos;
    EXPECT_EQ(back.length, c.length) << c.pos;
  }
  // A lone continuation byte and a truncated sequence read as U+FFFD without running off the end.
  EXPECT_EQ(code_point_at("\x80z", 0).value, U'\uFFFD');
  EXPECT_EQ(code_point_at("\x80z", 0).length, 1u);
  EXPECT_EQ(code_point_at("\xE2\x82", 0).value, U'\uFFFD');
  EXPECT_EQ(code_point_at("\xE2\x82", 0).length, 2u);
  EXPECT_EQ(code_point_before("z\x80", 2).value, U'\uFFFD');
}

TEST(UnicodeLower, Table) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"Hello, World 42", "hello, world 42"},
      {"\u00C0\u00C9COLE", "\u00E0\u00E9cole"},
      {"\u042F\u043D\u0434\u0435\u043A\u0441", "\u044F\u043D\u0434\u0435\u043A\u0441"},
      {"\u0130", "i\u0307"},                         // full mapping: one character becomes two
      {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2"},  // final sigma
      {"Stra\u00DFe", "stra\u00DFe"},                // already lower case
      {"\u24B6", "\u24D0"},                          // circled letters have case too
      {"A\xFFZ", "a\uFFFDz"},                        // invalid UTF-8 reads as U+FFFD
      {"\U0001D400", "\U0001D400"},                  // mathematical bold A has no lower case
      {"\U00010400", "\U00010428"},                  // Deseret, outside the BMP
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.input), c.expected) << c.input;
}

TEST(UnicodeUpper, Table) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"", ""},
      {"seo tools 42", "SEO TOOLS 42"},
      {"stra\u00DFe", "STRASSE"},  // full mapping: one character becomes two
      {"\uFB01le", "FILE"},        // the fi ligature too
      {"\u00E9cole", "\u00C9COLE"},
      {"\u03C3\u03B1\u03C2", "\u03A3\u0391\u03A3"},
      {"a\xFFz", "A\uFFFDZ"},  // invalid UTF-8 reads as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_upper(c.input), c.expected) << c.input;
}

TEST(SplitWords, Table) {
  using Words = std::vector<std::string_view>;
  struct {
    const char* input;
    Words expected;
  } cases[] = {
      {"", {}},
      {" ,;-- ", {}},
      {"best CRM tools", {"best", "CRM", "tools"}},
      {"w\u00F6rld-class, 42x_y", {"w\u00F6rld", "class", "42x", "y"}},
      {"\u041B\u0443\u0447\u0448\u0435\u00A0\u042F\u043D\u0434\u0435\u043A\u0441.",
       {"\u041B\u0443\u0447\u0448\u0435", "\u042F\u043D\u0434\u0435\u043A\u0441"}},
      {"m\u00B2 price", {"m\u00B2", "price"}},  // superscript two is numeric
      {"caf\u0065\u0301s", {"cafe", "s"}},      // a combining mark is not alphanumeric
      {"\u4E2D\u6587\u3000\u65E5\u672C", {"\u4E2D\u6587", "\u65E5\u672C"}},
      {"x\xFFy", {"x", "y"}},  // an invalid byte separates words
  };
  for (const auto& c : cases) EXPECT_EQ(split_words(c.input), c.expected) << c.input;
}

TEST(RedactSecret, RemovesEveryOccurrence) {
  struct {
    const char* text;
    const char* secret;
    const char* expected;
  } cases[] = {
      {"key sk-1 and sk-1 again", "sk-1", "key [redacted] and [redacted] again"},
      {"sk-1sk-1", "sk-1", "[redacted][redacted]"},
      {"nothing here", "sk-1", "nothing here"},
      {"empty secret", "", "empty secret"},
      // The replacement is not searched again, even when it holds the secret.
      {"a redacted b", "redacted", "a [redacted] b"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    redact_secret(text, c.secret);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

}  // namespace
}  // namespace kestrune::core
