// A small HTTP server on 127.0.0.1 for tests: fakes of outside services answer from lambdas, and
// every request received is recorded for the test to inspect.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::support {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request as the server received it.
struct FakeRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // the request target as sent: path and query, still percent-encoded
  std::string query;   // raw, without "?"; empty when absent
  Headers headers;     // names lower-cased
  std::string body;

  // The first header named `name` (any case), or nullptr.
  const std::string* header(std::string_view name) const;
};

// What a handler answers.
struct FakeResponse {
  FakeResponse(int status = 200, std::string body = {}, std::string content_type = "text/plain",
               Headers headers = {})
      : status(status),
        body(std::move(body)),
        content_type(std::move(content_type)),
        headers(std::move(headers)) {}

  int status;
  std::string body;
  std::string content_type;
  Headers headers;

  static FakeResponse json(std::string body, int status = 200);
  // A 3xx answer with a `location` header.
  static FakeResponse redirect(std::string location, int status = 302);
};

using FakeHandler = std::function<FakeResponse(const FakeRequest&)>;

// Listens on 127.0.0.1 on an ephemeral port from construction until destruction. Requests to a
// path without a handler get the otherwise() handler, or 404 "no handler" without one (and are
// recorded too).
class FakeServer {
 public:
  enum class Scheme { Http, Https };

  // Https serves the self-signed certificate of tests/data/tls, which no client trusts.
  // `threads` handler threads answer at once (0: the library's default, at least 8); a fake that
  // holds many requests open at a time needs as many.
  explicit FakeServer(Scheme scheme = Scheme::Http, std::size_t threads = 0);
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  // Answers every method on exactly `path` (no query); replaces an earlier handler of the path.
  void on(std::string path, FakeHandler handler);
  // Answers `path` with a fixed response.
  void on(std::string path, FakeResponse response);
  // Answers every request whose path has no handler of its own (instead of 404 "no handler").
  void otherwise(FakeHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:{port}" (or https) followed by `path_and_query`.
  std::string url(std::string_view path_and_query = "/") const;

  // Every request received so far, in arrival order.
  std::vector<FakeRequest> requests() const;
  std::size_t request_count() const;
  // Requests received on `path`.
  std::vector<FakeRequest> requests_to(std::string_view path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune::support
