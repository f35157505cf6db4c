/*
 * Checks expected_ctr by table: positions round to the nearest whole place (1.49 to 1, 9.5 to 10,
 * 10.5 to 11), and any below 1, or NaN, take the first place's rate.
 */
#include "gsc/metrics.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace kestrune::gsc {
namespace {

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
  // Exact equality: each rate must be the very constant listed.
  for (const auto& c : cases) EXPECT_EQ(expected_ctr(c.position), c.expected) << c.position;
}

}  // namespace
}  // namespace kestrune::gsc
