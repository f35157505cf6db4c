// Loopback sockets for transport-failure tests.
#pragma once

#include <cstdint>

namespace kestrune::support {

// A port on 127.0.0.1 on which nothing listens (it was bound once, then closed).
std::uint16_t closed_port();

// Listens on 127.0.0.1 but never accepts: connections complete in the kernel and then no answer
// ever comes, so requests to it run into their time-out.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  std::uint16_t port() const { return m_port; }

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
};

}  // namespace kestrune::support
