// Day texts and day numbers.
#include "core/day.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

// Parsing rejects leap days in non-leap years, months 0 and 13, surrounding spaces and three-digit
// fields. Years over four digits need a leading sign, and formatting writes one. Day 20833 and
// "2027-01-15" convert into each other, and so do -719529 and "-0001-12-31".
TEST(Day, ParseAndFormat) {
  struct {
    const char* text;
    std::optional<std::int64_t> day;
  } cases[] = {
      {"1970-01-01", 0},        {"1970-1-2", 1},
      {"2027-01-15", 20833},    {"2024-02-29", 19782},
      {"2023-02-29", {}},       {"2027-02-30", {}},
      {"2027-13-01", {}},       {"2027-00-01", {}},
      {"not a day", {}},        {"2027-01-15 ", {}},
      {" 2027-01-15", {}},      {"2027-01-015", {}},
      {"12345-01-01", {}},      {"+12345-01-01", 3789391},
      {"-0001-12-31", -719529}, {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_day(c.text), c.day) << c.text;
  EXPECT_EQ(format_day_number(0), "1970-01-01");
  EXPECT_EQ(format_day_number(20833), "2027-01-15");
  EXPECT_EQ(format_day_number(-719529), "-0001-12-31");
  EXPECT_EQ(format_day_number(3789391), "+12345-01-01");
}

}  // namespace
}  // namespace kestrune::core
