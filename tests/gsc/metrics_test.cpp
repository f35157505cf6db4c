#include "gsc/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kestrune::gsc {
namespace {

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

TEST(ExpectedCtr, ByRoundedClampedPosition) {
  struct {
    double position;
    double expected;
  } cases[] = {
      {1.0, 0.28},  {1.49, 0.28}, {1.5, 0.15},    {2.0, 0.15},          {3.4, 0.10},
      {4.0, 0.07},  {5.0, 0.05},  {6.0, 0.04},    {7.0, 0.03},          {8.0, 0.025},
      {9.0, 0.02},  {9.5, 0.018}, {10.0, 0.018},  {10.49, 0.018},       {10.5, 0.01},
      {15.0, 0.01}, {20.5, 0.01}, {99.0, 0.01},   {1e300, 0.01},        {0.4, 0.28},
      {0.0, 0.28},  {-3.0, 0.28}, {-1e300, 0.28}, {std::nan(""), 0.28},
  };
  for (const auto& c : cases) EXPECT_EQ(expected_ctr(c.position), c.expected) << c.position;
}

}  // namespace
}  // namespace kestrune::gsc
