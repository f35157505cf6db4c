#include "api/server.hpp"

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "core/log.hpp"
#include "core/text.hpp"

namespace kestrune::api {

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr std::string_view k_target = "kestrune::api";
constexpr std::size_t k_drain_limit = 1 << 20;  // bytes read and dropped before closing

// What every connection shares: the routes, the worker pool and the limits.
struct Shared {
  std::shared_ptr<const Router> router;
  asio::thread_pool* workers;
  ServerOptions options;
};

bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == beast::error::timeout;
}

// The header fields of a raw request head (the parser accepted it) in order: the name, and the
// value without the blanks after the colon but with any trailing blanks kept.
std::vector<std::pair<std::string, std::string>> raw_fields(std::string_view head) {
  std::vector<std::pair<std::string, std::string>> fields;
  auto line_end = head.find("\r\n");
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return fields;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Shared> shared)
      : m_stream(std::move(socket)), m_shared(std::move(shared)) {}

  void start() {
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  // Reads up to the blank line that ends the header, keeping its raw bytes: header values are
  // handed to the handlers as sent, trailing blanks included (the token check depends on it).
  void read_header() {
    m_parser.emplace();
    m_parser->header_limit(m_shared->options.header_limit);
    m_parser->body_limit(boost::none);  // a declared length is judged by on_header
    m_scanned = 0;
    m_stream.expires_after(m_shared->options.idle_timeout);
    scan_header();
  }

  void scan_header() {
    std::string_view data(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
    auto end = data.find("\r\n\r\n", m_scanned > 3 ? m_scanned - 3 : 0);
    if (end != std::string_view::npos) return parse_header(end + 4);
    m_scanned = data.size();
    if (data.size() >= m_shared->options.header_limit) return on_header(http::error::header_limit);
    m_stream.async_read_some(
        m_buffer.prepare(m_shared->options.header_limit - data.size()),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec)
            return self->on_header(ec == asio::error::eof && self->m_buffer.size() == 0
                                       ? beast::error_code(http::error::end_of_stream)
                                       : ec);
          self->m_buffer.commit(n);
          self->scan_header();
        });
  }

  void parse_header(std::size_t length) {
    m_raw_header.assign(static_cast<const char*>(m_buffer.data().data()), length);
    beast::error_code ec;
    m_parser->eager(false);
    std::size_t used = m_parser->put(asio::buffer(m_raw_header), ec);
    if (!ec && !m_parser->is_header_done()) ec = http::error::partial_message;
    m_buffer.consume(used);
    on_header(ec);
  }

  void on_header(beast::error_code ec) {
    if (ec) {
      if (is_disconnect(ec)) return close();
      // A request the parser cannot read never reaches the router.
      unsigned status = ec == http::error::header_limit ? 431 : 400;
      m_keep_alive = false;
      return write(Response::empty(status));
    }
    auto& req = m_parser->get();
    m_head = req.method() == http::verb::head;
    m_keep_alive = req.keep_alive();
    if (auto length = m_parser->content_length(); length && *length > k_body_limit) {
      m_keep_alive = false;
      return write(Response::text(413, "length limit exceeded"));
    }
    if (m_parser->is_done()) return dispatch(BodyState::Complete, {});
    auto expect = req.find(http::field::expect);
    if (expect != req.end() && core::ascii_iequals(expect->value(), "100-continue")) {
      auto self = shared_from_this();
      auto cont = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      m_stream.expires_after(m_shared->options.transfer_timeout);
      return asio::async_write(m_stream, asio::buffer(*cont),
                               [self, cont](beast::error_code wec, std::size_t) {
                                 if (wec) return self->close();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    m_parser->body_limit(k_body_limit);
    m_stream.expires_after(m_shared->options.transfer_timeout);
    http::async_read(
        m_stream, m_buffer, *m_parser,
        [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_body(ec); });
  }

  void on_body(beast::error_code ec) {
    if (!ec) return dispatch(BodyState::Complete, {});
    if (ec == http::error::body_limit) {
      m_keep_alive = false;  // the rest of the body is never read
      return dispatch(BodyState::TooLarge, {});
    }
    if (is_disconnect(ec)) return close();
    m_keep_alive = false;
    dispatch(BodyState::Failed, ec.message());
  }

  void dispatch(BodyState body_state, std::string body_error) {
    auto& msg = m_parser->get();
    Request request;
    request.method = std::string(msg.method_string());
    std::string_view target = msg.target();
    if (core::starts_with(target, "http://") || core::starts_with(target, "https://")) {
      auto authority = target.find("//") + 2;
      auto path_start = target.find('/', authority);
      target =
          path_start == std::string_view::npos ? std::string_view("/") : target.substr(path_start);
    }
    auto question = target.find('?');
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos)
      request.query = std::string(target.substr(question + 1));
    request.headers = raw_fields(m_raw_header);
    request.body = std::move(msg.body());
    request.body_state = body_state;
    request.body_error = std::move(body_error);
    asio::post(
        *m_shared->workers, [self = shared_from_this(), request = std::move(request)]() mutable {
          Response response = self->m_shared->router->handle(request);
          asio::post(self->m_stream.get_executor(),
                     [self, response = std::move(response)]() mutable { self->write(response); });
        });
  }

  void write(const Response& answer) {
    m_response = {};
    m_response.version(11);
    m_response.result(answer.status);
    if (!answer.content_type.empty())
      m_response.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) m_response.set(name, value);
    m_response.body() = answer.body;
    m_response.prepare_payload();
    if (m_head) m_response.body().clear();  // HEAD keeps the GET answer's Content-Length
    m_response.keep_alive(m_keep_alive);
    m_stream.expires_after(m_shared->options.transfer_timeout);
    http::async_write(m_stream, m_response,
                      [self = shared_from_this()](beast::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        if (self->m_keep_alive) return self->read_header();
                        self->finish();
                      });
  }

  // Ends a connection whose peer may still be sending (an unread body): stop sending, then read
  // and drop what arrives for a while, so the peer sees the answer rather than a reset.
  void finish() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return close();
    m_stream.expires_after(std::chrono::seconds(2));
    drain();
  }

  void drain() {
    m_stream.async_read_some(asio::buffer(m_scratch),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               self->m_drained += n;
                               if (ec || self->m_drained > k_drain_limit) return self->close();
                               self->drain();
                             });
  }

  void close() {
    beast::error_code ec;
    m_stream.socket().close(ec);
  }

  beast::tcp_stream m_stream;
  std::shared_ptr<const Shared> m_shared;
  beast::flat_buffer m_buffer;
  std::size_t m_scanned = 0;  // bytes of m_buffer already searched for the header's end
  std::string m_raw_header;
  std::optional<http::request_parser<http::string_body>> m_parser;
  http::response<http::string_body> m_response;
  bool m_head = false;
  bool m_keep_alive = true;
  std::array<char, 4096> m_scratch{};
  std::size_t m_drained = 0;
};

tcp::endpoint parse_listen(const std::string& listen) {
  std::string host, port;
  if (!listen.empty() && listen.front() == '[') {
    auto close = listen.find("]:");
    if (close == std::string::npos) throw std::invalid_argument("invalid socket address syntax");
    host = listen.substr(1, close - 1);
    port = listen.substr(close + 2);
  } else {
    auto colon = listen.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("invalid socket address syntax");
    host = listen.substr(0, colon);
    port = listen.substr(colon + 1);
  }
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host, ec);
  if (ec || (listen.front() == '[') != address.is_v6() || port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoul(port) > 65535)
    throw std::invalid_argument("invalid socket address syntax");
  return tcp::endpoint(address, static_cast<unsigned short>(std::stoul(port)));
}

}  // namespace

std::string listen_address_text(const std::string& listen) {
  auto endpoint = parse_listen(listen);
  auto address = endpoint.address();
  auto port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

struct Server::Impl {
  explicit Impl(ServerOptions opts)
      : options(opts), acceptor(ioc), workers(opts.workers), guard(asio::make_work_guard(ioc)) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: wait a moment instead of spinning.
        core::log::warn(k_target, "accept failed", {{"error", ec.message()}});
        auto timer = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(100));
        timer->async_wait([this, timer](beast::error_code) { accept(); });
        return;
      }
      std::make_shared<Session>(std::move(s), shared)->start();
      accept();
    });
  }

  ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::thread_pool workers;
  asio::executor_work_guard<asio::io_context::executor_type> guard;
  std::shared_ptr<const Shared> shared;
  std::vector<std::thread> io_threads;
  std::mutex mutex;
  std::condition_variable stopped_cv;
  bool stopped = false;
};

Server::Server(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}

Server::~Server() { stop(); }

std::unique_ptr<Server> Server::bind(const std::string& listen, ServerOptions options) {
  auto endpoint = parse_listen(listen);
  auto impl = std::make_unique<Impl>(options);
  boost::system::error_code ec;
  auto fail = [&] { throw std::system_error(ec.value(), std::system_category(), ec.message()); };
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) fail();
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (ec) fail();
  impl->acceptor.bind(endpoint, ec);
  if (ec) fail();
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) fail();
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

std::uint16_t Server::port() const { return m_impl->acceptor.local_endpoint().port(); }

void Server::start(std::shared_ptr<const Router> router) {
  m_impl->shared =
      std::make_shared<const Shared>(Shared{std::move(router), &m_impl->workers, m_impl->options});
  asio::post(m_impl->ioc, [impl = m_impl.get()] { impl->accept(); });
  std::size_t n = std::max<std::size_t>(1, m_impl->options.io_threads);
  for (std::size_t i = 0; i < n; ++i)
    m_impl->io_threads.emplace_back([impl = m_impl.get()] { impl->ioc.run(); });
}

void Server::wait() {
  std::unique_lock lock(m_impl->mutex);
  m_impl->stopped_cv.wait(lock, [&] { return m_impl->stopped; });
}

void Server::stop() {
  {
    std::lock_guard lock(m_impl->mutex);
    if (m_impl->stopped) return;
    m_impl->stopped = true;
  }
  asio::post(m_impl->ioc, [impl = m_impl.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
  });
  m_impl->guard.reset();
  m_impl->ioc.stop();
  for (auto& t : m_impl->io_threads) t.join();
  m_impl->workers.join();
  m_impl->stopped_cv.notify_all();
}

}  // namespace kestrune::api
