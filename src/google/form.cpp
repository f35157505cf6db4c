/*
 * Builds an application/x-www-form-urlencoded body: each field becomes name=value, fields are
 * joined by '&', and both sides are percent-encoded byte by byte.
 */
#include "google/form.hpp"

namespace kestrune::google {

namespace {

void encode_into(std::string& out, std::string_view text) {
  static constexpr char k_hex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Letters, digits and * - . _ pass through, a space becomes '+', and every other byte becomes
    // % plus two upper-case hex digits, so "a b/c" gives "a+b%2Fc".
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '*' || c == '-' || c == '.' || c == '_';
    if (plain) {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(k_hex[c >> 4]);
      out.push_back(k_hex[c & 15]);
    }
  }
}

}  // namespace

std::string form_encode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    // '&' goes only between fields; an empty list gives an empty string.
    if (!out.empty()) out.push_back('&');
    encode_into(out, name);
    out.push_back('=');
    encode_into(out, value);
  }
  return out;
}

}  // namespace kestrune::google
