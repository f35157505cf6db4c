// A small blocking HTTP/1.1 client over a raw socket to 127.0.0.1, for tests of our own servers:
// it sends exactly the bytes it is given, so malformed and partial requests can be tested too.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace kestrune::testing {

struct HttpResponse {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header named `name` (ASCII case-insensitive), or none.
  std::optional<std::string> header(std::string_view name) const;
};

// A request as raw bytes: "{method} {target} HTTP/1.1", Host, the given headers, a
// Content-Length when `body` is not empty, then the body.
std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {});

class HttpConnection {
 public:
  // Connects to 127.0.0.1:`port`; reads wait at most `timeout`. Throws std::runtime_error.
  explicit HttpConnection(std::uint16_t port,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10));
  ~HttpConnection();
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Sends the bytes; false when the peer has gone.
  bool send(std::string_view bytes);
  // Reads one answer (Content-Length, chunked or up to the close; no body for `head`). Throws
  // std::runtime_error when the connection ends or times out before a full answer.
  HttpResponse read_response(bool head = false);
  // Sends one request and reads its answer.
  HttpResponse exchange(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers = {},
                        std::string_view body = {});
  // True when the peer closes the connection (end of stream or reset) within the timeout.
  bool wait_closed();
  // True when the peer has closed the connection already; does not wait.
  bool closed_now();
  void close();

 private:
  bool fill();  // reads more bytes into the buffer; false at the end of the stream
  int m_fd = -1;
  std::string m_buffer;
};

// One request on a fresh connection.
HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers = {},
                          std::string_view body = {});

// Sends `count` requests at one moment: each thread opens its connection (reads waiting at most
// `timeout`), then all wait on one latch and send `method` `target` with `headers` and body(i).
// Answer i lands in answers[i] (resized to `count`): status 0 and the error text when the
// connection or the exchange failed. The threads are joined when the returned vector goes.
std::vector<std::jthread> send_together(std::uint16_t port, std::size_t count, std::string method,
                                        std::string target,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::function<std::string(std::size_t)> body,
                                        std::chrono::milliseconds timeout,
                                        std::vector<HttpResponse>& answers);

}  // namespace kestrune::testing
