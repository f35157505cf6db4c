// Percent-encoding and decoding of URL components, by the sets of bytes each component escapes.
#pragma once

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

// True when byte `c` is percent-encoded in `set`.
bool in_encode_set(unsigned char c, EncodeSet set);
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
// `in` with every "%XX" (two hex digits) turned into its byte; other "%" are kept.
std::string percent_decode(std::string_view in);

}  // namespace kestrune::core
