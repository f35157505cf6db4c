// Loopback sockets for transport-failure tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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

// Accepts connections on 127.0.0.1 and holds them without reading or answering, until release()
// (or the destructor) closes them and the listener: a site that stalls every request.
class HoldingListener {
 public:
  HoldingListener();
  ~HoldingListener();  // release()
  HoldingListener(const HoldingListener&) = delete;
  HoldingListener& operator=(const HoldingListener&) = delete;
  std::uint16_t port() const { return m_port; }
  // Connections accepted and held so far.
  std::size_t held() const;
  // Closes every held connection and the listener at once; later connections are refused.
  // Idempotent.
  void release();

 private:
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::atomic<bool> m_stopping = false;
  std::thread m_acceptor;
  mutable std::mutex m_mutex;
  std::vector<int> m_held;
  bool m_released = false;
};

// An upstream that misbehaves on the wire: it accepts connections on 127.0.0.1, reads each
// request's head, then lets `script` write whatever bytes it likes (a broken header block, a body
// that never ends, half an answer); the connection closes when the script returns. A TLS client
// hello is not waited on as a head: the script gets it as it came (and closing fails the
// handshake). A script that should stall waits on `released`, which the destructor sets before it
// joins.
class ScriptedServer {
 public:
  struct Connection {
    // The request head as received, its blank line included (a body is not read), or the first
    // bytes of a TLS handshake.
    std::string head;
    // Writes `bytes`; false once the peer has gone (it never raises SIGPIPE).
    std::function<bool(std::string_view bytes)> send;
    std::shared_future<void> released;
  };
  using Script = std::function<void(Connection&)>;

  explicit ScriptedServer(Script script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return m_port; }
  // "http://127.0.0.1:{port}" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // Bytes the scripts had written when their peers went or they returned, summed.
  std::size_t bytes_sent() const { return m_sent; }

 private:
  void serve(int fd);

  Script m_script;
  int m_fd = -1;
  std::uint16_t m_port = 0;
  std::promise<void> m_release;
  std::shared_future<void> m_released;
  std::atomic<bool> m_stopping = false;
  std::atomic<std::size_t> m_sent = 0;
  std::thread m_acceptor;
  std::vector<std::thread> m_connections;  // touched by the acceptor thread only until joined
  std::mutex m_mutex;
  std::vector<int> m_open;  // connections not yet closed, shut down at teardown
};

}  // namespace kestrune::support
