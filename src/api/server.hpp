// The admin server's HTTP/1.1 listener: keep-alive, no TLS, the request head judged by the router
// (route, token) before any of the body is read, a cap on open connections, and handlers run on
// worker threads, never on the I/O threads: routes marked Outbound on threads of their own, so
// requests waiting on outside servers never hold up the routes that only use the database.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "api/router.hpp"

namespace kestrune::api {

struct ServerOptions {
  std::size_t io_threads = 2;  // threads that read and write sockets
  std::size_t workers = 32;    // threads that run Local handlers; bounds those in flight
  // Threads that run Outbound handlers, made as requests arrive and ended after `outbound_idle`
  // without work; bounds the requests waiting on outside servers (more wait for a thread).
  std::size_t outbound_workers = 512;
  std::chrono::seconds outbound_idle{30};
  std::chrono::seconds idle_timeout{75};      // keep-alive wait for the next request's header
  std::chrono::seconds transfer_timeout{60};  // reading a body or writing an answer
  std::uint32_t header_limit = 16 * 1024;     // bytes of request line and header fields
  // Connections open at once; 0 derives it from the open-file limit. When it is reached, the
  // connection that has waited longest for a request head is closed to make room; when none is
  // waiting, the new connection is closed at once.
  std::size_t max_connections = 0;
};

// Raises the soft limit on open files to the hard limit and gives the soft limit now in force.
std::uint64_t raise_open_file_limit();

// `listen` in its usual text form ("127.0.0.1:8091", "[::1]:0"; the port as given, 0 included).
// Throws std::invalid_argument when it is not a numeric socket address.
std::string listen_address_text(const std::string& listen);

class Server {
 public:
  // Binds `listen` ("127.0.0.1:8091", "[::1]:0"; numeric only, no name resolution), after
  // raising the open-file limit (each connection holds a descriptor). Throws
  // std::system_error with the operating system's error when the address cannot be bound, and
  // std::invalid_argument when it is not a numeric socket address.
  static std::unique_ptr<Server> bind(const std::string& listen, ServerOptions options = {});
  ~Server();  // stops serving and joins every thread
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The bound port (the one the system chose for port 0).
  std::uint16_t port() const;
  // Starts accepting connections in the background and answers them with `router`.
  void start(std::shared_ptr<const Router> router);
  // Blocks until stop() is called.
  void wait();
  // Stops accepting, cuts open connections and joins the threads. Idempotent.
  void stop();

 private:
  struct Impl;
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune::api
