// The numeric rules every report shares: rounding half away from zero and saturating conversion
// of doubles to integers.
#pragma once

#include <cstdint>

namespace kestrune::core {

// `value` rounded to `decimals` places: multiplied by 10^decimals, rounded half away from zero,
// divided back (0.25 -> 0.3, -0.25 -> -0.3, 2.5 at 0 places -> 3). The product is rounded as a
// double first, so 7.05 to 1 place gives 7.1.
double round_to(double value, int decimals);

// `value` truncated to a 64-bit integer, saturating at the type's bounds; NaN gives 0.
std::int64_t saturating_i64(double value);

}  // namespace kestrune::core
