// The shared decimal parsers: accepted forms and the exact failure texts.
#include "core/parse.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune::core {
namespace {

// "{value}" or "error: {text}".
template <class T>
std::string show(std::optional<T> value, const std::string& error) {
  // to_string runs only for a present value, so each expected cell is either the number or the
  // parser's message after "error: ".
  return value ? std::to_string(*value) : "error: " + error;
}

// Every text goes through all three parsers. A leading '+' is allowed everywhere, but '-' only by
// the signed one; the unsigned parsers call it an invalid digit, not too small. Spaces and
// trailing letters are invalid digits, and empty input has its own message. Overflow is judged per
// type: 4294967296 fits 64 bits but is too large for 32, and -9223372036854775809 is too small for
// int64.
TEST(IntegerParsers, AcceptSignsAndDigitsOnly) {
  struct {
    const char* text;
    const char* i64;
    const char* u64;
    const char* u32;
  } cases[] = {
      {"0", "0", "0", "0"},
      {"+42", "42", "42", "42"},
      {"-1", "-1", "error: invalid digit found in string", "error: invalid digit found in string"},
      {"", "error: cannot parse integer from empty string",
       "error: cannot parse integer from empty string",
       "error: cannot parse integer from empty string"},
      {"+", "error: invalid digit found in string", "error: invalid digit found in string",
       "error: invalid digit found in string"},
      {"1x", "error: invalid digit found in string", "error: invalid digit found in string",
       "error: invalid digit found in string"},
      {" 1", "error: invalid digit found in string", "error: invalid digit found in string",
       "error: invalid digit found in string"},
      {"4294967295", "4294967295", "4294967295", "4294967295"},
      {"4294967296", "4294967296", "4294967296", "error: number too large to fit in target type"},
      {"9223372036854775807", "9223372036854775807", "9223372036854775807",
       "error: number too large to fit in target type"},
      {"9223372036854775808", "error: number too large to fit in target type",
       "9223372036854775808", "error: number too large to fit in target type"},
      {"-9223372036854775808", "-9223372036854775808", "error: invalid digit found in string",
       "error: invalid digit found in string"},
      {"-9223372036854775809", "error: number too small to fit in target type",
       "error: invalid digit found in string", "error: invalid digit found in string"},
      {"18446744073709551616", "error: number too large to fit in target type",
       "error: number too large to fit in target type",
       "error: number too large to fit in target type"},
  };
  for (const auto& c : cases) {
    // Each parser gets its own error string, so one parser's message cannot show up in another's
    // cell.
    std::string e1, e2, e3;
    EXPECT_EQ(show(parse_i64(c.text, e1), e1), c.i64) << c.text;
    EXPECT_EQ(show(parse_u64(c.text, e2), e2), c.u64) << c.text;
    EXPECT_EQ(show(parse_u32(c.text, e3), e3), c.u32) << c.text;
  }
}

// Accepted: an optional sign, digits with an optional point on either side, an optional exponent,
// and inf or Infinity in any case. Out-of-range magnitudes saturate to infinity or underflow to
// zero rather than fail, even with exponents too long for any integer. The mantissa's scale counts
// with the exponent: 0.001e312 overflows but 0.001e311 gives 1e308. Hex, commas, spaces, a
// dangling exponent and nan with a payload are rejected.
TEST(FloatParser, AcceptsDecimalFormsAndSaturatesOutOfRange) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    const char* text;
    std::optional<double> expected;
  } cases[] = {
      {"12.5", 12.5},
      {"12.0", 12.0},
      {"+7", 7.0},
      {"-3", -3.0},
      {"1234.9", 1234.9},
      {".5", 0.5},
      {"5.", 5.0},
      {"1e3", 1000.0},
      {"2.5E-1", 0.25},
      {"-0", -0.0},
      {"inf", inf},
      {"-Infinity", -inf},
      {"1e400", inf},
      {"-1e400", -inf},
      {"0.001e312", inf},
      {"0.001e311", 1e308},
      {"1e-400", 0.0},
      {"123e-99999999999999999999", 0.0},
      {"1e99999999999999999999", inf},
      {"0e999999", 0.0},
      {"", std::nullopt},
      {"+", std::nullopt},
      {".", std::nullopt},
      {"e5", std::nullopt},
      {"1e", std::nullopt},
      {"1e+", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"+-1", std::nullopt},
      {"0x10", std::nullopt},
      {"nan(1)", std::nullopt},
      {"1,5", std::nullopt},
      {"12345abc", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = parse_f64(c.text);
    // ASSERT stops the test so an empty result is never dereferenced below.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
    if (!got) continue;
    EXPECT_EQ(*got, *c.expected) << c.text;
    // Equality cannot tell -0.0 from 0.0, so the sign bit is compared separately for the "-0" row.
    EXPECT_EQ(std::signbit(*got), std::signbit(*c.expected)) << c.text;
  }
  // NaN never compares equal, so it stays outside the table and is checked with isnan; both "NaN"
  // and "-nan" parse.
  ASSERT_TRUE(parse_f64("NaN"));
  EXPECT_TRUE(std::isnan(*parse_f64("NaN")));
  EXPECT_TRUE(std::isnan(*parse_f64("-nan")));
}

}  // namespace
}  // namespace kestrune::core
