// Unicode character classes and case mapping (ICU underneath), shared by every module that reads
// words or compares texts without regard to letter case.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

// True for a character with the Unicode White_Space property (tab, line feed, vertical tab, form
// feed, carriage return, space, U+0085, no-break space, the U+2000 spaces, the line and paragraph
// separators, the ideographic space, ...). The zero-width space U+200B is not white space.
bool is_white_space(char32_t c);

// True for a character with the Alphabetic property or of a number category (Nd, Nl, No). The
// underscore and other punctuation are not alphanumeric.
bool is_alphanumeric(char32_t c);

// True for a word character: a letter (the Alphabetic property), a mark (Mn, Mc, Me), a decimal
// digit (Nd) or connector punctuation (Pc, the underscore among them). A word boundary lies
// between a word character and anything else (or the end of the text).
bool is_word_char(char32_t c);

// The code point of the UTF-8 sequence that starts at byte `pos` of `text` (pos < size) and its
// length in bytes; an invalid sequence reads as U+FFFD of its maximal-subpart length.
struct CodePoint {
  char32_t value;
  std::size_t length;
};
CodePoint code_point_at(std::string_view text, std::size_t pos);
// The code point of the sequence that ends just before byte `pos` (0 < pos <= size).
CodePoint code_point_before(std::string_view text, std::size_t pos);

// Full Unicode lower-casing, independent of any locale: "ÀÉ" gives "àé", "İ" gives "i̇" (two
// characters), "ΣΑΣ" gives "σας" (final sigma). Invalid UTF-8 reads as U+FFFD.
std::string unicode_lower(std::string_view text);
// Full Unicode upper-casing, independent of any locale: "straße" gives "STRASSE", "ﬁ" gives "FI".
// Invalid UTF-8 reads as U+FFFD.
std::string unicode_upper(std::string_view text);

// The words of `text`: its maximal runs of alphanumeric characters (is_alphanumeric), in order,
// as views into `text`; every other character separates words and no word is empty.
std::vector<std::string_view> split_words(std::string_view text);

// The pieces of `text` between runs of Unicode white space (is_white_space), in order, as views
// into `text`; no piece is empty.
std::vector<std::string_view> split_white_space(std::string_view text);

}  // namespace kestrune::core
