// Making the system refuse threads, through the seam of core/threads.hpp.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "core/threads.hpp"

namespace kestrune::testing {

// A maker that makes the first `allowed` threads and refuses every later one as the system does
// at its limit (EAGAIN).
inline core::ThreadMaker refusing_after(int allowed) {
  auto made = std::make_shared<std::atomic<int>>(0);
  return [made, allowed](std::function<void()> body) {
    if ((*made)++ >= allowed)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(body));
  };
}

// The refusal text of a thread the system refused.
inline std::string no_thread_refusal() {
  return "cannot start a thread: " +
         std::make_error_code(std::errc::resource_unavailable_try_again).message() +
         "; try again later";
}

}  // namespace kestrune::testing
