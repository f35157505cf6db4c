#include "core/parse.hpp"

#include <limits>

namespace kestrune::core {

namespace {

// Magnitude of a digit string, or none on a non-digit (`error` set); `overflow` is set when the
// value passes `limit`.
template <class U>
std::optional<U> parse_magnitude(std::string_view digits, U limit, bool& overflow,
                                 std::string& error) {
  if (digits.empty()) {
    error = "invalid digit found in string";
    return std::nullopt;
  }
  U value = 0;
  overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      return std::nullopt;
    }
    U d = static_cast<U>(c - '0');
    if (!overflow && (value > (limit - d) / 10)) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  return value;
}

template <class U>
std::optional<U> parse_unsigned(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  bool overflow = false;
  auto value = parse_magnitude<U>(text, std::numeric_limits<U>::max(), overflow, error);
  if (!value) return std::nullopt;
  if (overflow) {
    error = "number too large to fit in target type";
    return std::nullopt;
  }
  return value;
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  using U = std::uint64_t;
  U limit = negative ? U{1} << 63 : (U{1} << 63) - 1;
  bool overflow = false;
  auto magnitude = parse_magnitude<U>(text, limit, overflow, error);
  if (!magnitude) return std::nullopt;
  if (overflow) {
    error = negative ? "number too small to fit in target type"
                     : "number too large to fit in target type";
    return std::nullopt;
  }
  if (negative) return static_cast<std::int64_t>(U{0} - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint64_t>(text, error);
}

std::optional<std::uint32_t> parse_u32(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint32_t>(text, error);
}

}  // namespace kestrune::core
