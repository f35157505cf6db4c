/*
 * Speaks HTTP/1.1 over a raw TCP socket to the loopback address. raw_request builds the exact
 * bytes, and send writes all of them. read_response parses one answer from a byte buffer that fill
 * tops up with each recv, so bytes past one answer stay buffered for the next answer on the same
 * connection. The socket's receive and send timeouts make a blocked recv fail with EAGAIN, which
 * fill turns into an exception. send_together opens many connections in threads and releases their
 * requests at once through a latch.
 */
#include "support/http_client.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <latch>
#include <memory>
#include <stdexcept>

#include "core/text.hpp"

namespace kestrune::testing {

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (core::ascii_iequals(key, name)) return value;
  return std::nullopt;
}

std::string raw_request(std::string_view method, std::string_view target,
                        const std::vector<std::pair<std::string, std::string>>& headers,
                        std::string_view body) {
  std::string out;
  // A fixed Host header always comes first, ahead of the caller's headers.
  out.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  for (const auto& [name, value] : headers) out.append(name).append(": ").append(value) += "\r\n";
  // Content-Length is added only for a non-empty body, so a request with an empty body carries
  // none unless the caller passes one.
  if (!body.empty()) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "\r\n";
  out.append(body);
  return out;
}

HttpConnection::HttpConnection(std::uint16_t port, std::chrono::milliseconds timeout) {
  m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (m_fd < 0) throw std::runtime_error("socket failed");
  // The millisecond timeout is split into seconds and microseconds; for example, 2500 ms becomes 2
  // s and 500000 microseconds.
  timeval tv{static_cast<time_t>(timeout.count() / 1000),
             static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
  ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(m_fd);
    throw std::runtime_error("connect failed");
  }
}

HttpConnection::~HttpConnection() { close(); }

void HttpConnection::close() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

bool HttpConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE; a
    // partial send drops the part already sent and loops for the rest.
    auto n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool HttpConnection::fill() {
  char chunk[16384];
  auto n = ::recv(m_fd, chunk, sizeof chunk, 0);
  // With SO_RCVTIMEO set, a recv that waits past the timeout fails with EAGAIN or EWOULDBLOCK.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
    throw std::runtime_error("timed out waiting for the server");
  // 0 means end of stream; any other error, such as a reset, is also treated as the end.
  if (n <= 0) return false;
  m_buffer.append(chunk, static_cast<std::size_t>(n));
  return true;
}

HttpResponse HttpConnection::read_response(bool head) {
  std::size_t end;
  while ((end = m_buffer.find("\r\n\r\n")) == std::string::npos)
    if (!fill()) throw std::runtime_error("connection ended before the answer's header");
  std::string head_text = m_buffer.substr(0, end);
  // The header block and its blank line are removed, while any body bytes already read stay in the
  // buffer.
  m_buffer.erase(0, end + 4);
  HttpResponse response;
  auto line_end = head_text.find("\r\n");
  std::string status_line = head_text.substr(0, line_end);
  // The status is the three characters after the first space; for example, "HTTP/1.1 404 Not
  // Found" gives 404.
  response.status = std::stoi(status_line.substr(status_line.find(' ') + 1, 3));
  std::size_t pos = line_end == std::string::npos ? head_text.size() : line_end + 2;
  while (pos < head_text.size()) {
    auto next = head_text.find("\r\n", pos);
    if (next == std::string::npos) next = head_text.size();
    std::string line = head_text.substr(pos, next - pos);
    auto colon = line.find(':');
    // Leading spaces of the value are dropped. For a line with no colon, colon is npos and colon +
    // 1 wraps to 0, so the whole line becomes both the name and the value.
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    response.headers.emplace_back(line.substr(0, colon), value);
    pos = next + 2;
  }
  // These answers have no body, so nothing more is read, and any following bytes stay buffered.
  if (head || response.status == 204 || response.status == 304 || response.status / 100 == 1)
    return response;
  if (auto length = response.header("content-length")) {
    std::size_t n = std::stoul(*length);
    while (m_buffer.size() < n)
      if (!fill()) throw std::runtime_error("connection ended inside the body");
    response.body = m_buffer.substr(0, n);
    m_buffer.erase(0, n);
  } else if (auto te = response.header("transfer-encoding");
             te && core::ascii_iequals(*te, "chunked")) {
    while (true) {
      std::size_t crlf;
      while ((crlf = m_buffer.find("\r\n")) == std::string::npos)
        if (!fill()) throw std::runtime_error("connection ended inside a chunk");
      // Each chunk is a hex size line, the data, then CRLF; for example, "1a" announces 26 bytes.
      // stoul reads hex digits up to the first other character.
      std::size_t size = std::stoul(m_buffer.substr(0, crlf), nullptr, 16);
      while (m_buffer.size() < crlf + 2 + size + 2)
        if (!fill()) throw std::runtime_error("connection ended inside a chunk");
      response.body += m_buffer.substr(crlf + 2, size);
      m_buffer.erase(0, crlf + 2 + size + 2);
      // The zero-size chunk ends the body; its size line and the CRLF after it were already erased
      // above.
      if (size == 0) break;
    }
  } else {
    // With neither a length nor chunking, the body runs to the end of the stream, so this blocks
    // until the server closes or the timeout throws.
    while (fill()) {
    }
    response.body = std::move(m_buffer);
    m_buffer.clear();
  }
  return response;
}

HttpResponse HttpConnection::exchange(
    std::string_view method, std::string_view target,
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view body) {
  if (!send(raw_request(method, target, headers, body)))
    throw std::runtime_error("connection closed while sending");
  // A HEAD answer has no body, so read_response is told not to read one.
  return read_response(method == "HEAD");
}

bool HttpConnection::wait_closed() {
  try {
    while (fill()) m_buffer.clear();
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

bool HttpConnection::closed_now() {
  pollfd p{m_fd, POLLIN, 0};
  // A zero poll timeout checks without waiting; if nothing is readable, the connection counts as
  // still open.
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLHUP | POLLERR)) return true;
  char c;
  // Readable with no hangup flag: a peeked result of 0 is an orderly close and below 0 an error,
  // while a waiting byte means the connection is still open.
  return ::recv(m_fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) <= 0;
}

HttpResponse http_request(std::uint16_t port, std::string_view method, std::string_view target,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          std::string_view body) {
  HttpConnection connection(port);
  return connection.exchange(method, target, headers, body);
}

std::vector<std::jthread> send_together(std::uint16_t port, std::size_t count, std::string method,
                                        std::string target,
                                        std::vector<std::pair<std::string, std::string>> headers,
                                        std::function<std::string(std::size_t)> body,
                                        std::chrono::milliseconds timeout,
                                        std::vector<HttpResponse>& answers) {
  answers.assign(count, HttpResponse{});
  // The latch is shared so that it outlives this function, because the threads keep running after
  // it returns.
  auto ready = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    // Each thread copies the request parts and writes only its own answers[i], so answers must
    // outlive the returned threads.
    threads.emplace_back([=, &answers] {
      std::optional<HttpConnection> connection;
      try {
        // A failed connect is swallowed here so the thread still arrives at the latch; otherwise
        // the other threads would wait on it forever.
        connection.emplace(port, timeout);
      } catch (const std::exception&) {
      }
      ready->arrive_and_wait();  // every connection is open: all requests go at once
      try {
        if (!connection) throw std::runtime_error("connect failed");
        answers[i] = connection->exchange(method, target, headers, body(i));
      } catch (const std::exception& e) {
        answers[i].body = e.what();  // status 0
      }
    });
  }
  return threads;
}

}  // namespace kestrune::testing
