// Rounding half away from zero and saturating double-to-integer conversion.
#include "core/number.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune::core {
namespace {

// round_to multiplies by 10 to the power decimals, rounds half away from zero, then divides back.
// For example, -0.25 to one place goes to -2.5, then -3, then -0.3. 1e300 must come through the
// scaling unchanged.
TEST(RoundTo, HalfAwayFromZeroAfterScaling) {
  struct {
    double value;
    int decimals;
    double expected;
  } cases[] = {
      {0.25, 1, 0.3},   {-0.25, 1, -0.3},  {2.5, 0, 3.0},      {-2.5, 0, -3.0},
      {12.34, 1, 12.3}, {0.049, 3, 0.049}, {0.0025, 3, 0.003},  // not banker's 0.002
      {7.05, 1, 7.1},  // 7.05 is 7.04999.. in binary, but 70.5 after scaling
      {10.0, 1, 10.0},  {0.0, 3, 0.0},     {1e300, 1, 1e300},
  };
  for (const auto& c : cases)
    EXPECT_EQ(round_to(c.value, c.decimals), c.expected) << c.value << " to " << c.decimals;
}

// Fractions are truncated toward zero, so 2.9 gives 2 and -2.9 gives -2. Values at or past the
// int64 ends clamp, including exactly 2^63 and infinity, and NaN gives 0.
TEST(SaturatingI64, ClampsAndMapsNanToZero) {
  using limits = std::numeric_limits<std::int64_t>;
  struct {
    double value;
    std::int64_t expected;
  } cases[] = {
      {2.9, 2},
      {-2.9, -2},
      {1e300, limits::max()},
      {-1e300, limits::min()},
      {9223372036854775808.0, limits::max()},
      {-9223372036854775808.0, limits::min()},
      {std::numeric_limits<double>::infinity(), limits::max()},
      {std::nan(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_i64(c.value), c.expected) << c.value;
}

}  // namespace
}  // namespace kestrune::core
