// The shared decimal parsers: accepted forms and the exact failure texts.
#include "core/parse.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

// "{value}" or "error: {text}".
template <class T>
std::string show(std::optional<T> value, const std::string& error) {
  return value ? std::to_string(*value) : "error: " + error;
}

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
    std::string e1, e2, e3;
    EXPECT_EQ(show(parse_i64(c.text, e1), e1), c.i64) << c.text;
    EXPECT_EQ(show(parse_u64(c.text, e2), e2), c.u64) << c.text;
    EXPECT_EQ(show(parse_u32(c.text, e3), e3), c.u32) << c.text;
  }
}

}  // namespace
}  // namespace kestrune::core
