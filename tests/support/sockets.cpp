#include "support/sockets.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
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

// Makes `fd` listen on 127.0.0.1 (an ephemeral port) with room for `backlog` waiting connections;
// returns the port.
std::uint16_t listen_loopback(int fd, int backlog) {
  const std::uint16_t port = bind_loopback(fd);
  if (listen(fd, backlog) != 0) throw std::runtime_error("cannot listen on a loopback socket");
  return port;
}

// Accepts connections on `fd` until `stopping` is set, handing each to `take`; looks at
// `stopping` at least every 50 ms.
void accept_until(int fd, const std::atomic<bool>& stopping, const std::function<void(int)>& take) {
  while (!stopping) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    const int connection = accept(fd, nullptr, nullptr);
    if (connection >= 0) take(connection);
  }
}

}  // namespace

std::uint16_t closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const std::uint16_t port = bind_loopback(fd);
  close(fd);
  return port;
}

SilentListener::SilentListener() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
  m_port = listen_loopback(m_fd, 16);
}

SilentListener::~SilentListener() { close(m_fd); }

HoldingListener::HoldingListener() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
  m_port = listen_loopback(m_fd, 1024);
  m_acceptor = std::thread([this] {
    accept_until(m_fd, m_stopping, [this](int fd) {
      std::lock_guard lock(m_mutex);
      m_held.push_back(fd);
    });
  });
}

HoldingListener::~HoldingListener() { release(); }

std::size_t HoldingListener::held() const {
  std::lock_guard lock(m_mutex);
  return m_held.size();
}

void HoldingListener::release() {
  m_stopping = true;
  if (m_acceptor.joinable()) m_acceptor.join();
  std::lock_guard lock(m_mutex);
  if (m_released) return;
  m_released = true;
  close(m_fd);  // connections not yet accepted are reset with it
  for (const int fd : m_held) {
    shutdown(fd, SHUT_RDWR);
    close(fd);
  }
}

ScriptedServer::ScriptedServer(Script script)
    : m_script(std::move(script)),
      m_fd(socket(AF_INET, SOCK_STREAM, 0)),
      m_released(m_release.get_future().share()) {
  m_port = listen_loopback(m_fd, 16);
  m_acceptor = std::thread([this] {
    accept_until(m_fd, m_stopping, [this](int fd) {
      {
        std::lock_guard lock(m_mutex);
        m_open.push_back(fd);
      }
      m_connections.emplace_back([this, fd] { serve(fd); });
    });
  });
}

ScriptedServer::~ScriptedServer() {
  m_stopping = true;
  m_release.set_value();
  m_acceptor.join();
  {
    // Wakes scripts blocked in a write to a peer that stopped reading.
    std::lock_guard lock(m_mutex);
    for (const int fd : m_open) shutdown(fd, SHUT_RDWR);
  }
  for (auto& connection : m_connections) connection.join();
  close(m_fd);
}

std::string ScriptedServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void ScriptedServer::serve(int fd) {
  // The request head (a body, if any, is left unread: these fakes answer without it).
  std::string head;
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    head.append(buffer, static_cast<std::size_t>(n));
    if (head.front() == '\x16') break;  // a TLS handshake record: no HTTP head will come
  }
  Connection connection;
  const std::size_t blank = head.find("\r\n\r\n");
  if (blank != std::string::npos) head.resize(blank + 4);  // the head, its blank line included
  connection.head = std::move(head);
  connection.released = m_released;
  connection.send = [this, fd](std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      m_sent += static_cast<std::size_t>(n);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  };
  m_script(connection);
  std::lock_guard lock(m_mutex);
  std::erase(m_open, fd);
  close(fd);
}

}  // namespace kestrune::support
