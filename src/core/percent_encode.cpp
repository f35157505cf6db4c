#include "core/percent_encode.hpp"

#include <array>

namespace kestrune::core {
namespace {

constexpr std::uint8_t bit(EncodeSet s) { return static_cast<std::uint8_t>(s); }

constexpr bool contains(std::string_view chars, unsigned char c) {
  return chars.find(static_cast<char>(c)) != std::string_view::npos;
}

// One byte per input byte, one bit per set.
constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool c0 = c < 0x20 || c > 0x7e;
    const bool fragment = c0 || contains(" \"<>`", c);
    const bool query = c0 || contains(" \"#<>", c);
    const bool special_query = query || c == '\'';
    const bool path = query || contains("?^`{}", c);
    const bool userinfo = path || contains("/:;=@[\\]|", c);
    const bool component = userinfo || contains("$%&+,", c);
    const bool form = component || contains("!'()~", c);
    std::uint8_t v = 0;
    if (c0) v |= bit(EncodeSet::c0_control);
    if (fragment) v |= bit(EncodeSet::fragment);
    if (query) v |= bit(EncodeSet::query);
    if (special_query) v |= bit(EncodeSet::special_query);
    if (path) v |= bit(EncodeSet::path);
    if (userinfo) v |= bit(EncodeSet::userinfo);
    if (component) v |= bit(EncodeSet::component);
    if (form) v |= bit(EncodeSet::form);
    table[c] = v;
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> k_table = make_table();

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool in_encode_set(unsigned char c, EncodeSet set) { return (k_table[c] & bit(set)) != 0; }

void percent_encode_append(std::string& out, std::string_view in, EncodeSet set) {
  std::size_t run = 0;  // start of the pending run of bytes that need no escaping
  for (std::size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (in_encode_set(c, set)) {
      out.append(in.data() + run, i - run);
      percent_encode_byte(out, c, set);
      run = i + 1;
    }
  }
  out.append(in.data() + run, in.size() - run);
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace kestrune::core
