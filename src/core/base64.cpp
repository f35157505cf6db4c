/*
 * Encodes bytes as standard padded Base64 and builds HTTP Basic Authorization values from it.
 */
#include "core/base64.hpp"

namespace kestrune::core {

std::string base64_encode(std::string_view bytes) {
  static constexpr char k_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four output characters per started group of three bytes: 4 bytes reserve (4+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out.push_back(k_alphabet[v >> 18 & 63]);
    out.push_back(k_alphabet[v >> 12 & 63]);
    out.push_back(k_alphabet[v >> 6 & 63]);
    out.push_back(k_alphabet[v & 63]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One leftover byte gives two characters and "==": "M" gives "TQ==". Two leftover bytes give
    // three characters and "=".
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out.push_back(k_alphabet[v >> 18 & 63]);
    out.push_back(k_alphabet[v >> 12 & 63]);
    out.push_back(rest == 2 ? k_alphabet[v >> 6 & 63] : '=');
    out.push_back('=');
  }
  return out;
}

std::string basic_authorization(std::string_view user, std::string_view password) {
  std::string pair;
  pair.reserve(user.size() + 1 + password.size());
  // A colon inside `user` is not escaped, so it becomes part of the pair as is.
  pair.append(user).append(":").append(password);
  return "Basic " + base64_encode(pair);
}

}  // namespace kestrune::core
