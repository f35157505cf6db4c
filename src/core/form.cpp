/*
 * Joins name=value pairs with "&", encoding each byte of every name and value on its own.
 */
#include "core/form.hpp"

#include "core/percent_encode.hpp"

namespace kestrune::core {

namespace {

void encode_into(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Space becomes "+" before the byte encoder sees it, so {"q", "a b&c"} gives "q=a+b%26c".
    if (c == ' ') {
      out.push_back('+');
    } else {
      percent_encode_byte(out, c, EncodeSet::form);
    }
  }
}

}  // namespace

std::string form_encode(const std::vector<FormField>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out.push_back('&');
    encode_into(out, name);
    out.push_back('=');
    encode_into(out, value);
  }
  return out;
}

}  // namespace kestrune::core
