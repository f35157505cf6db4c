#include "core/number.hpp"

#include <cmath>
#include <limits>

namespace kestrune::core {

double round_to(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

std::int64_t saturating_i64(double value) {
  using limits = std::numeric_limits<std::int64_t>;
  if (std::isnan(value)) return 0;
  // 2^63 is exactly representable; every double below it converts without overflow.
  if (value >= 9223372036854775808.0) return limits::max();
  if (value <= -9223372036854775808.0) return limits::min();
  return static_cast<std::int64_t>(value);
}

}  // namespace kestrune::core
