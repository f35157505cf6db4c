// The expected click-through rate by position, with the numeric rules of core/number.hpp that the
// Search Console reports use.
#pragma once

#include <array>
#include <cstdint>

#include "core/number.hpp"

namespace kestrune::gsc {

// Rounding and saturating conversion, shared with every other report.
using core::round_to;
using core::saturating_i64;

// The expected click-through rate at rounded positions 1 to 10; 11 to 20 expect k_ctr_beyond_ten.
inline constexpr std::array<double, 10> k_expected_ctr = {0.28, 0.15, 0.10,  0.07, 0.05,
                                                          0.04, 0.03, 0.025, 0.02, 0.018};
inline constexpr double k_ctr_beyond_ten = 0.01;

// The expected click-through rate of an average position: the position rounded half away from
// zero, clamped to 1..20, looked up in k_expected_ctr (0.01 above 10).
double expected_ctr(double position);

}  // namespace kestrune::gsc
