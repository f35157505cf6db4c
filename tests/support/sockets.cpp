#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kestrune::support {

namespace {

// A TCP socket bound to 127.0.0.1 on an ephemeral port; returns the port.
std::uint16_t bind_loopback(int fd) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("cannot bind a loopback socket");
  }
  return ntohs(addr.sin_port);
}

}  // namespace

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t port = bind_loopback(fd);
  close(fd);
  return port;
}

SilentListener::SilentListener() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
  m_port = bind_loopback(m_fd);
  if (listen(m_fd, 16) != 0) throw std::runtime_error("cannot listen on a loopback socket");
}

SilentListener::~SilentListener() { close(m_fd); }

}  // namespace kestrune::support
