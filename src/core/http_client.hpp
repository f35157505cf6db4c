// The outbound HTTP client (libcurl underneath): one request in, one answer out.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/body_budget.hpp"
#include "core/error.hpp"
#include "core/fetch_guard.hpp"
#include "core/ip_address.hpp"

namespace kestrune::core {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;
  // When not empty: connect only to these addresses, tried in order while a connection is
  // refused, and never look the host up (through a proxy, the tunnel is opened to the address
  // itself). Such a request is never redirected automatically.
  std::vector<IpAddress> connect_to;
  // Reading the body stops, without error, once at least this many bytes are held; the chunk
  // that crosses the mark is kept whole. Below the client's max_answer_bytes, this limit is met
  // first and an answer longer than both is cut here, not refused.
  std::size_t body_limit = std::numeric_limits<std::size_t>::max();
  // When false, the body of a 3xx answer that is handed back is not read.
  bool read_redirect_body = true;
  // When true, an answer whose header block arrived whole but whose body could not be read (the
  // connection closed early, the time-out ran out, the body was larger than max_answer_bytes)
  // comes back with its status and headers, an empty body and `body_error` set, instead of
  // failing the request. Not for requests pinned with connect_to.
  bool keep_head_on_body_failure = false;
};

struct HttpResponse {
  // The room `body` takes in the client's memory budget; given back when the response is
  // destroyed (after the body, declared below it, is freed) or when free_body is called.
  BodyReservation body_room;
  std::uint16_t status = 0;
  std::vector<HttpHeader> headers;  // names lower-cased, in the order received
  std::string body;                 // raw bytes, decompressed
  std::string effective_url;        // the URL of the last request made
  // Why the body could not be read; only ever set for keep_head_on_body_failure.
  std::optional<HttpError> body_error;

  // The value of the first header named `name` (lower-case), or nullptr.
  const std::string* header(std::string_view name) const;
  // Frees the body's memory and gives its room in the budget back; the body is then empty.
  void free_body();
};

struct HttpClientConfig {
  std::chrono::milliseconds timeout{120'000};  // for each request, connecting included
  std::string user_agent;
  // Follow 3xx answers, at most `max_redirects` of them. A request carrying a header other than
  // content negotiation (accept*, content-type, content-language) is followed by hand, and that
  // header is sent only to the request's own scheme, host and port. A request with a body never
  // follows a redirect to another scheme, host or port: that 3xx answer is handed back.
  bool follow_redirects = false;
  int max_redirects = 0;
  // PEM certificates trusted besides the built-in authorities. Only test code sets it, to reach
  // fakes that serve a self-signed certificate; no setting, variable or option fills it.
  std::string extra_ca_pem;
  // No answer body is held beyond this: an answer that declares a longer body, or sends more
  // bytes once decompressed, ends the request as the HTTP error "answer larger than {} bytes"
  // as soon as that is known; the rest is never read. Requests with a smaller body_limit are cut
  // there without error instead.
  static constexpr std::size_t k_default_max_answer_bytes = 64u << 20;  // 64 MiB
  std::size_t max_answer_bytes = k_default_max_answer_bytes;
  // The budget the answer bodies of this client are held in, shared with other clients: a body
  // waits for room (until the request's time-out), and one larger than the whole budget ends the
  // request as the HTTP error "answer larger than the memory budget ({capacity} bytes)". No
  // budget when null.
  std::shared_ptr<BodyBudget> body_budget = BodyBudget::process();
};

// A client safe to share between threads; it keeps idle connections for reuse. It trusts the
// web's public certificate authorities built into the program (and the configuration's
// extra_ca_pem), and takes proxies from the usual environment variables. Only http and https are
// spoken, on the first request and on every redirect.
class HttpClient {
 public:
  // The general client: 120 s per request, "kestrune/0.1", up to 10 redirects followed.
  static HttpClientConfig general_config();
  // The page-check client: 20 s per request, a browser-like user agent, no redirects followed.
  static HttpClientConfig link_check_config();
  // The two clients of the application state; a client that cannot be built stops the program
  // with a message beginning "http client".
  static std::shared_ptr<HttpClient> general();
  static std::shared_ptr<HttpClient> link_check();

  // Builds a client; throws AppError (Http) when libcurl cannot be set up. `guard` decides what
  // the guarded page fetch may connect to: the strict FetchGuard when null.
  explicit HttpClient(HttpClientConfig config, std::shared_ptr<const FetchGuard> guard = nullptr);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends `request` and reads the answer, whatever its status. Throws AppError (Http) when
  // connecting, TLS, sending, receiving or the time-out fails, or the answer is larger than
  // max_answer_bytes or finds no room in the memory budget; the description never holds the URL
  // or a header. Throws AppError (Invalid)
  // for a header name or value that cannot be sent.
  HttpResponse send(const HttpRequest& request) const;

  const HttpClientConfig& config() const;
  const FetchGuard& guard() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace kestrune::core
