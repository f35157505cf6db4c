// Catching the AppError a call throws, for tests that check its kind and text.
#pragma once

#include <gtest/gtest.h>

#include "core/error.hpp"

namespace kestrune::support {

// The AppError thrown by `f()`; a test failure (and an empty Invalid) when nothing is thrown.
template <class F>
core::AppError app_error_of(F&& f) {
  try {
    f();
  } catch (const core::AppError& e) {
    return e;
  }
  ADD_FAILURE() << "expected an AppError";
  return core::AppError::invalid("");
}

}  // namespace kestrune::support
