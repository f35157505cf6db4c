// Percent-encoding and decoding of URL components, by the sets of bytes each component escapes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrune::core {

// Each set contains the one before it, except that special-query adds "'" to query and path
// builds on query; a byte at or above 0x80 is in every set.
enum class EncodeSet : std::uint8_t {
  c0_control = 1 << 0,     // C0 controls, DEL and non-ASCII
  fragment = 1 << 1,       // c0_control plus space " < > `
  query = 1 << 2,          // c0_control plus space " # < >
  special_query = 1 << 3,  // query plus '
  path = 1 << 4,           // query plus ? ^ ` { }
  userinfo = 1 << 5,       // path plus / : ; = @ [ \ ] |
  component = 1 << 6,      // userinfo plus $ % & + ,
  form = 1 << 7,           // component plus ! ' ( ) ~
};

namespace detail {

constexpr std::uint8_t encode_bit(EncodeSet s) { return static_cast<std::uint8_t>(s); }

constexpr bool table_contains(std::string_view chars, unsigned char c) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// One byte per input byte, one bit per set.
constexpr std::array<std::uint8_t, 256> make_encode_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7e;
    const bool fragment = c0 || table_contains(" \"<>`", c);
    const bool query = c0 || table_contains(" \"#<>", c);
    const bool special_query = query || c == '\'';
    const bool path = query || table_contains("?^`{}", c);
    const bool userinfo = path || table_contains("/:;=@[\\]|", c);
    const bool component = userinfo || table_contains("$%&+,", c);
    const bool form = component || table_contains("!'()~", c);
    std::uint8_t v = 0;
    if (c0) v |= encode_bit(EncodeSet::c0_control);
    if (fragment) v |= encode_bit(EncodeSet::fragment);
    if (query) v |= encode_bit(EncodeSet::query);
    if (special_query) v |= encode_bit(EncodeSet::special_query);
    if (path) v |= encode_bit(EncodeSet::path);
    if (userinfo) v |= encode_bit(EncodeSet::userinfo);
    if (component) v |= encode_bit(EncodeSet::component);
    if (form) v |= encode_bit(EncodeSet::form);
    table[c] = v;
  }
  return table;
}

inline constexpr std::array<std::uint8_t, 256> k_encode_table = make_encode_table();

}  // namespace detail

// True when byte `c` is percent-encoded in `set`.
inline bool in_encode_set(unsigned char c, EncodeSet set) {
  return (detail::k_encode_table[c] & detail::encode_bit(set)) != 0;
}
// Appends `in` to `out` with every byte of `set` written as "%XX" (upper-case hex).
void percent_encode_append(std::string& out, std::string_view in, EncodeSet set);
// Appends one byte, percent-encoded when it is in `set`.
inline void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  if (in_encode_set(c, set)) {
    static constexpr char k_hex[] = "0123456789ABCDEF";
    const char buf[3] = {'%', k_hex[c >> 4], k_hex[c & 15]};
    out.append(buf, 3);
  } else {
    out.push_back(static_cast<char>(c));
  }
}
// `in` with every "%XX" (two hex digits) turned into its byte; other "%" are kept. With
// `plus_is_space` (form-encoded query strings), "+" also becomes a space.
std::string percent_decode(std::string_view in, bool plus_is_space = false);

}  // namespace kestrune::core
