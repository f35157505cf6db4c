// Holds the wall clock of core/ at a given Unix time while it lives.
#pragma once

#include <chrono>
#include <cstdint>

#include "core/text.hpp"

namespace kestrune::testing {

class FixedClock {
 public:
  explicit FixedClock(std::int64_t now) { set(now); }
  ~FixedClock() { core::set_clock_for_tests({}); }
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void set(std::int64_t now) {
    core::set_clock_for_tests(
        [now] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
  }
};

}  // namespace kestrune::testing
