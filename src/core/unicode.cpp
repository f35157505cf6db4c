/*
 * Classifies code points, decodes single UTF-8 sequences, maps case and splits text into runs, all
 * through ICU. code_point_at feeds split_runs, which split_words and split_white_space drive with
 * is_alphanumeric and is_white_space as the test. map_case converts UTF-8 to UTF-16 for ICU's full
 * case mapping and back, and returns the input unchanged if any ICU step fails.
 */
#include "core/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace kestrune::core {

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

bool is_alphanumeric(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // Every number category counts here (Nd, Nl, No through U_GC_N_MASK), whereas is_word_char
  // accepts decimal digits only.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

bool is_word_char(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  if (c < 0x80) {  // the common case, without a table look-up
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(u) & (U_GC_M_MASK | U_GC_ND_MASK | U_GC_PC_MASK)) != 0;
}

CodePoint code_point_at(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto length = static_cast<std::int32_t>(text.size());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_NEXT_OR_FFFD(s, i, length, c);
  // The macro advances i past the sequence, so the length is how far it moved.
  return {static_cast<char32_t>(c), static_cast<std::size_t>(i) - pos};
}

CodePoint code_point_before(std::string_view text, std::size_t pos) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  auto i = static_cast<std::int32_t>(pos);
  UChar32 c;
  U8_PREV_OR_FFFD(s, 0, i, c);
  // The macro moves i back to the start of the sequence, never below 0, so the length is how far
  // it moved.
  return {static_cast<char32_t>(c), pos - static_cast<std::size_t>(i)};
}

namespace {

// Full case mapping in the root locale with `map` (u_strToLower or u_strToUpper); `ascii_map`
// maps one ASCII byte the same way, so plain ASCII (most texts) needs no conversion round trip.
template <class Map, class AsciiMap>
std::string map_case(std::string_view text, Map map, AsciiMap ascii_map) {
  bool ascii = true;
  // Any byte at or above 0x80 sends the whole text through ICU.
  for (const char ch : text) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& ch : out) ch = ascii_map(ch);
    return out;
  }
  // UTF-8 -> UTF-16, map, UTF-16 -> UTF-8; invalid input becomes U+FFFD.
  std::u16string wide(text.size(), u'\0');
  std::int32_t wide_length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // text.size() UTF-16 units are enough, since each UTF-8 byte yields at most one unit (a 4-byte
  // sequence gives a surrogate pair).
  u_strFromUTF8WithSub(wide.data(), static_cast<std::int32_t>(wide.size()), &wide_length,
                       text.data(), static_cast<std::int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (U_FAILURE(status)) return std::string(text);
  wide.resize(static_cast<std::size_t>(wide_length));

  // Full case mapping can lengthen text ("ß" to "SS"); 16 units of slack cover most cases, and on
  // overflow ICU returns the needed length, so the buffer is resized and the call repeated once.
  std::u16string mapped(wide.size() + 16, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    const std::int32_t n = map(mapped.data(), static_cast<std::int32_t>(mapped.size()), wide.data(),
                               static_cast<std::int32_t>(wide.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      mapped.assign(static_cast<std::size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) return std::string(text);
    mapped.resize(static_cast<std::size_t>(n));
    break;
  }
  // Reached with a failure only when the second attempt overflowed too.
  if (U_FAILURE(status)) return std::string(text);

  // Three bytes per UTF-16 unit cover the worst case: a BMP unit needs at most 3 bytes, and a
  // surrogate pair needs 4 for its two units.
  std::string out(mapped.size() * 3, '\0');
  std::int32_t out_length = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &out_length, mapped.data(),
                     static_cast<std::int32_t>(mapped.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_length));
  return out;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  return map_case(text, u_strToLower, [](char ch) {
    return ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
  });
}

std::string unicode_upper(std::string_view text) {
  return map_case(text, u_strToUpper, [](char ch) {
    return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
  });
}

namespace {

// The maximal runs of characters for which `keep` holds, as views into `text`.
template <class Keep>
std::vector<std::string_view> split_runs(std::string_view text, Keep keep) {
  std::vector<std::string_view> runs;
  // npos means no run is open.
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const CodePoint cp = code_point_at(text, pos);
    if (keep(cp.value)) {
      if (start == std::string_view::npos) start = pos;
    } else if (start != std::string_view::npos) {
      runs.push_back(text.substr(start, pos - start));
      start = std::string_view::npos;
    }
    pos += cp.length;
  }
  // A run reaching the end of the text is closed here; with split_words, "ab, c1" gives "ab" and
  // "c1".
  if (start != std::string_view::npos) runs.push_back(text.substr(start));
  return runs;
}

}  // namespace

std::vector<std::string_view> split_words(std::string_view text) {
  return split_runs(text, [](char32_t c) { return is_alphanumeric(c); });
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  return split_runs(text, [](char32_t c) { return !is_white_space(c); });
}

}  // namespace kestrune::core
