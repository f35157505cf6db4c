/*
 * Percent-encodes bytes by the shared encode-set table and decodes "%XX" escapes, optionally
 * turning "+" into a space.
 */
#include "core/percent_encode.hpp"

namespace kestrune::core {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes that need no escaping
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (in_encode_set(c, set)) {
      // Bytes that need no escape are copied as whole runs, one append per run rather than one per
      // byte.
      out.append(in.data() + run, i - run);
      percent_encode_byte(out, c, set);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

std::string percent_decode(std::string_view in, bool plus_is_space) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // The two hex digits are skipped and decoded bytes are never scanned again: "%2541" gives
        // "%41", and "%2B" gives "+" even with plus_is_space.
        i += 2;
        continue;
      }
    }
    out.push_back(plus_is_space && in[i] == '+' ? ' ' : in[i]);
  }
  return out;
}

}  // namespace kestrune::core
