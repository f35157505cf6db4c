/*
 * Parses decimal integers and floating-point text with no locale and no white space. The integer
 * parsers share one digit loop that builds an unsigned magnitude against a limit, so the signed
 * parser can allow a negative bound one larger than the positive one. The floating-point parser
 * checks the whole shape by hand, lets std::from_chars compute the value, and settles out-of-range
 * results itself from the digit positions it counted.
 */
#include "core/parse.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "core/text.hpp"

namespace kestrune::core {

namespace {

// Magnitude of a digit string, or none on a non-digit (`error` set); `overflow` is set when the
// value passes `limit`.
template <class U>
std::optional<U> parse_magnitude(std::string_view digits, U limit, bool& overflow,
                                 std::string& error) {
  // An empty digit string also covers a lone sign such as "+" or "-", which reports an invalid
  // digit rather than an empty string.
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
    // Detects that value * 10 + d would pass the limit without computing it: for a u32 and
    // "4294967296", at d = 6 the bound is (4294967295 - 6) / 10 = 429496728 and value is
    // 429496729. Scanning goes on after overflow, so a later non-digit still reports an invalid
    // digit.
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
  // Only "+" is removed; a "-" reaches the digit loop and is reported as an invalid digit.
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
  // "-9223372036854775808" fits, "9223372036854775808" does not.
  U limit = negative ? U{1} << 63 : (U{1} << 63) - 1;
  bool overflow = false;
  auto magnitude = parse_magnitude<U>(text, limit, overflow, error);
  if (!magnitude) return std::nullopt;
  if (overflow) {
    error = negative ? "number too small to fit in target type"
                     : "number too large to fit in target type";
    return std::nullopt;
  }
  // Negating in unsigned arithmetic wraps modulo 2^64, so a magnitude of 2^63 becomes the minimum
  // int64 without negating a signed value that cannot be represented.
  if (negative) return static_cast<std::int64_t>(U{0} - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint64_t>(text, error);
}

std::optional<std::uint32_t> parse_u32(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint32_t>(text, error);
}

std::optional<double> parse_f64(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // The sign is removed before these words are matched, so it applies to them too; a sign before
  // "nan" is accepted and dropped.
  for (std::string_view word : {"inf", "infinity"}) {
    if (ascii_iequals(body, word))
      return negative ? -std::numeric_limits<double>::infinity()
                      : std::numeric_limits<double>::infinity();
  }
  if (ascii_iequals(body, "nan")) return std::numeric_limits<double>::quiet_NaN();

  // The decimal form is checked by hand first: std::from_chars also takes "nan(...)", and stops
  // without an error at the first byte it cannot use.
  std::size_t i = 0;
  std::size_t digits = 0;
  // Where the first non-zero digit stands: the integer digits from it on, else the zeros after
  // the point before it. Out of range, they tell an overflow from an underflow.
  bool nonzero = false;
  std::int64_t integer_digits = 0;
  std::int64_t leading_fraction_zeros = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
    if (body[i] != '0' || nonzero) {
      nonzero = true;
      ++integer_digits;
    }
    ++i;
    ++digits;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      if (body[i] != '0') nonzero = true;
      if (!nonzero) ++leading_fraction_zeros;
      ++i;
      ++digits;
    }
  }
  if (digits == 0) return std::nullopt;
  std::int64_t exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) {
      exponent_negative = body[i] == '-';
      ++i;
    }
    const std::size_t exponent_start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') {
      // Far past any double's range; stop growing so that nothing overflows.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    // An "e" needs at least one digit after it: "1e" and "1e+" give none.
    if (i == exponent_start) return std::nullopt;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != body.size()) return std::nullopt;

  double value = 0;
  // std::from_chars gets the body without its sign because it rejects a leading "+"; applying the
  // sign afterwards also signs the infinities and zeros set below, so "-1e-400" gives -0.0.
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), value, std::chars_format::general);
  // On this error std::from_chars leaves value as it was, so the decimal order decides: "12.5e400"
  // has 2 integer digits, order 1 + 400 = 401, infinity; "0.0005e-400" has 3 leading fraction
  // zeros, order -4 - 400 = -404, zero.
  if (ec == std::errc::result_out_of_range) {
    const std::int64_t order =
        (integer_digits > 0 ? integer_digits - 1 : -(leading_fraction_zeros + 1)) + exponent;
    value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (ec != std::errc() || end != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

}  // namespace kestrune::core
