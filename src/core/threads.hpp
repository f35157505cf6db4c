// Making the threads of the program's work (a background run, an outbound handler, a fan-out
// worker) in one place, so that a thread the system refuses is one kind of failure everywhere, and
// tests can make the system refuse.
#pragma once

#include <functional>
#include <memory>
#include <thread>

namespace kestrune::core {

// How a thread is made: runs `body` on a new thread, or throws std::system_error when no thread
// can be made.
using ThreadMaker = std::function<std::thread(std::function<void()> body)>;

// Starts `body` on a new thread through the maker in place (the std::thread constructor unless a
// test has put another). Throws TaskRefused "cannot start a thread: {reason}; try again later"
// when the maker refuses; `body` then never runs.
std::thread make_thread(std::function<void()> body);

// Puts `maker` in place of make_thread's maker while the object lives, then the one before it.
// For tests only: nothing in the program sets one.
class ScopedThreadMaker {
 public:
  explicit ScopedThreadMaker(ThreadMaker maker);
  ~ScopedThreadMaker();
  ScopedThreadMaker(const ScopedThreadMaker&) = delete;
  ScopedThreadMaker& operator=(const ScopedThreadMaker&) = delete;

 private:
  std::shared_ptr<const ThreadMaker> m_previous;
};

}  // namespace kestrune::core
