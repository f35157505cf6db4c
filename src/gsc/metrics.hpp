// The numeric rules every Search Console report shares: rounding, saturating conversion and the
// expected click-through rate by position.
#pragma once

#include <array>
#include <cstdint>

namespace kestrune::gsc {

// `value` rounded to `decimals` places: multiplied by 10^decimals, rounded half away from zero,
// divided back (0.25 -> 0.3, -0.25 -> -0.3, 2.5 at 0 places -> 3). The product is rounded as a
// double first, so 7.05 to 1 place gives 7.1.
double round_to(double value, int decimals);

// `value` truncated to a 64-bit integer, saturating at the type's bounds; NaN gives 0.
std::int64_t saturating_i64(double value);

// The expected click-through rate at rounded positions 1 to 10; 11 to 20 expect k_ctr_beyond_ten.
inline constexpr std::array<double, 10> k_expected_ctr = {0.28, 0.15, 0.10,  0.07, 0.05,
                                                          0.04, 0.03, 0.025, 0.02, 0.018};
inline constexpr double k_ctr_beyond_ten = 0.01;

// The expected click-through rate of an average position: the position rounded half away from
// zero, clamped to 1..20, looked up in k_expected_ctr (0.01 above 10).
double expected_ctr(double position);

}  // namespace kestrune::gsc
