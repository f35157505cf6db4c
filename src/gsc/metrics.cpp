/*
 * Maps an average position to an expected click-through rate.
 */
#include "gsc/metrics.hpp"

#include <cmath>

namespace kestrune::gsc {

double expected_ctr(double position) {
  // Position 10.5 rounds to 11 and gives 0.01; position 0.3 rounds to 0, is raised to 1 and gives
  // 0.28.
  std::int64_t rank = saturating_i64(std::round(position));
  if (rank < 1) rank = 1;
  if (rank > 20) rank = 20;
  return rank <= 10 ? k_expected_ctr[static_cast<std::size_t>(rank - 1)] : k_ctr_beyond_ten;
}

}  // namespace kestrune::gsc
