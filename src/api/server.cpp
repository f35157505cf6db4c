#include "api/server.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "api/elastic_pool.hpp"
#include "api/errors.hpp"
#include "api/request_head.hpp"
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
constexpr std::size_t k_read_step = 4096;       // bytes asked for per read of a request head

class Session;

// The open connections, counted against the cap, and those waiting for a request head in the
// order they began to wait: the first to give way when a new connection needs room.
class Connections {
 public:
  explicit Connections(std::size_t cap) : m_cap(std::max<std::size_t>(1, cap)) {}

  // Counts a new connection in: true when there is room, made if need be by closing the
  // connection that has waited longest for a head; false when every connection is busy.
  bool admit();
  // Closes the connection that has waited longest for a head (to free a descriptor).
  void evict_one();
  void waiting(Session& session);  // the session waits for a request head
  void busy(Session& session);     // the session has a head and is serving it
  void release(Session& session);  // the session is gone

 private:
  // Takes the longest-waiting session out of the count; the caller closes it after unlocking.
  std::shared_ptr<Session> take_oldest_waiting();

  std::mutex m_mutex;
  std::size_t m_cap;
  std::size_t m_open = 0;         // sessions counted against the cap
  std::list<Session*> m_waiting;  // oldest first
};

// What every connection shares: the routes, the two worker pools, the limits and the count.
struct Shared {
  std::shared_ptr<const Router> router;
  asio::thread_pool* workers;  // Local handlers
  ElasticPool* outbound;       // Outbound handlers
  ServerOptions options;
  std::shared_ptr<Connections> connections;
};

bool is_disconnect(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted ||
         ec == beast::error::timeout;
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, std::shared_ptr<const Shared> shared)
      : m_stream(std::move(socket)), m_shared(std::move(shared)) {}
  ~Session() { m_shared->connections->release(*this); }

  void start() {
    asio::dispatch(m_stream.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Closes the connection to make room for another, on the session's strand.
  void evict() {
    asio::post(m_stream.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // Kept by Connections under its lock: where the session sits in the waiting list, and
  // whether it still counts against the cap.
  std::optional<std::list<Session*>::iterator> waiting_position;
  bool counted = true;

 private:
  // Reads up to the empty line that ends the head, keeping its raw bytes: header values are
  // handed to the handlers as sent, trailing blanks included (the token check depends on it).
  void read_header() {
    m_shared->connections->waiting(*this);
    m_parser.emplace();
    // The head the parser sees may be longer than the one read by the "\r" added to bare "\n".
    m_parser->header_limit(2 * m_shared->options.header_limit + 2);
    m_parser->body_limit(boost::none);  // a declared length is judged by on_header
    m_scanned = 0;
    m_head = false;
    m_request = {};
    m_admission = {};
    m_stream.expires_after(m_shared->options.idle_timeout);
    scan_header();
  }

  void scan_header() {
    std::string_view data(static_cast<const char*>(m_buffer.data().data()), m_buffer.size());
    auto length = head_length(data, m_scanned);
    if (length != std::string_view::npos) return parse_header(length);
    m_scanned = data.size() >= 2 ? data.size() - 2 : 0;
    auto limit = m_shared->options.header_limit;
    if (data.size() >= limit) return refuse(Response::empty(431));
    m_stream.async_read_some(
        m_buffer.prepare(std::min<std::size_t>(k_read_step, limit - data.size())),
        [self = shared_from_this()](beast::error_code ec, std::size_t n) {
          if (ec) return self->close();
          self->m_buffer.commit(n);
          self->scan_header();
        });
  }

  void parse_header(std::size_t length) {
    m_shared->connections->busy(*this);
    m_raw_header =
        with_crlf_lines(std::string_view(static_cast<const char*>(m_buffer.data().data()), length));
    m_buffer.consume(length);
    beast::error_code ec;
    m_parser->eager(false);
    m_parser->put(asio::buffer(m_raw_header), ec);
    if (!ec && !m_parser->is_header_done()) ec = http::error::partial_message;
    on_header(ec);
  }

  void on_header(beast::error_code ec) {
    auto fields = raw_fields(m_raw_header);
    // A declared length above the limit is refused before anything else is looked at.
    if ((!ec || ec == http::error::bad_content_length) && declares_too_much(fields))
      return refuse(Response::text(413, "length limit exceeded"));
    // A request the parser cannot read never reaches the router.
    if (ec) return refuse(Response::empty(400));
    auto& req = m_parser->get();
    if (auto status = framing_status(fields, req.version())) return refuse(Response::empty(status));
    m_head = req.method() == http::verb::head;
    m_keep_alive = req.keep_alive();
    m_request.method = std::string(req.method_string());
    split_target(req.target(), m_request);
    m_request.headers = std::move(fields);

    // The router judges the head (route, method, token) before a byte of the body is read.
    m_admission = m_shared->router->admit(m_request);
    bool body_follows = !m_parser->is_done();
    if (!m_admission.route || !m_admission.reads_body) {
      // A body the handler does not read is never read: the connection ends after the answer.
      if (body_follows) m_keep_alive = false;
      if (!m_admission.route) return write(m_admission.answer);
      return dispatch(BodyState::Unread, {});
    }
    if (!body_follows) return dispatch(BodyState::Complete, {});
    auto expect = req.find(http::field::expect);
    if (req.version() >= 11 && expect != req.end() &&
        core::ascii_iequals(trim_blanks(expect->value()), "100-continue")) {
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

  // Answers a request that is refused before the router sees it, and ends the connection.
  void refuse(const Response& answer) {
    m_keep_alive = false;
    write(answer);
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
    m_request.body =
        body_state == BodyState::Unread ? std::string() : std::move(m_parser->get().body());
    m_request.body_state = body_state;
    m_request.body_error = std::move(body_error);
    const Waits waits = m_admission.waits;
    auto serve = [self = shared_from_this(), request = std::move(m_request),
                  admission = std::move(m_admission)]() mutable {
      Response response = self->m_shared->router->run(admission, request);
      asio::post(self->m_stream.get_executor(),
                 [self, response = std::move(response)]() mutable { self->write(response); });
    };
    if (waits == Waits::Outbound) {
      try {
        m_shared->outbound->post(std::move(serve));
      } catch (const core::TaskRefused& e) {
        write(refusal_response(e));  // no thread may ever serve it: it is answered here
      }
    } else {
      asio::post(*m_shared->workers, std::move(serve));
    }
  }

  void write(const Response& answer) {
    m_response = {};
    m_response.version(11);
    m_response.result(answer.status);
    if (!answer.content_type.empty())
      m_response.set(http::field::content_type, answer.content_type);
    for (const auto& [name, value] : answer.headers) m_response.set(name, value);
    // 1xx, 204 and 304 answers have no body and so no Content-Length.
    bool bodiless = answer.status < 200 || answer.status == 204 || answer.status == 304;
    if (!bodiless) {
      m_response.body() = answer.body;
      m_response.prepare_payload();
      if (m_head) m_response.body().clear();  // HEAD keeps the GET answer's Content-Length
    }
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

  void close() { m_stream.close(); }

  beast::tcp_stream m_stream;
  std::shared_ptr<const Shared> m_shared;
  beast::flat_buffer m_buffer;
  std::size_t m_scanned = 0;  // where the search for the head's end resumes in m_buffer
  std::string m_raw_header;   // the head, lines ended by "\r\n"
  std::optional<http::request_parser<http::string_body>> m_parser;
  Request m_request;
  Router::Admission m_admission;
  http::response<http::string_body> m_response;
  bool m_head = false;
  bool m_keep_alive = true;
  std::array<char, 4096> m_scratch{};
  std::size_t m_drained = 0;
};

void Connections::waiting(Session& session) {
  std::lock_guard lock(m_mutex);
  if (!session.counted) return;  // already made room for another: its close is on the way
  if (session.waiting_position) m_waiting.erase(*session.waiting_position);
  session.waiting_position = m_waiting.insert(m_waiting.end(), &session);
}

void Connections::busy(Session& session) {
  std::lock_guard lock(m_mutex);
  if (session.waiting_position) m_waiting.erase(*session.waiting_position);
  session.waiting_position.reset();
}

void Connections::release(Session& session) {
  std::lock_guard lock(m_mutex);
  if (session.waiting_position) m_waiting.erase(*session.waiting_position);
  session.waiting_position.reset();
  if (session.counted) --m_open;
  session.counted = false;
}

std::shared_ptr<Session> Connections::take_oldest_waiting() {
  for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it) {
    auto victim = (*it)->weak_from_this().lock();
    if (!victim) continue;  // being destroyed: it takes itself out
    m_waiting.erase(it);
    victim->waiting_position.reset();
    if (victim->counted) --m_open;
    victim->counted = false;
    return victim;
  }
  return nullptr;
}

bool Connections::admit() {
  std::shared_ptr<Session> victim;  // released after the lock: its end takes the lock too
  {
    std::lock_guard lock(m_mutex);
    if (m_open >= m_cap && !(victim = take_oldest_waiting())) return false;
    ++m_open;
  }
  if (victim) victim->evict();
  return true;
}

void Connections::evict_one() {
  std::shared_ptr<Session> victim;
  {
    std::lock_guard lock(m_mutex);
    victim = take_oldest_waiting();
  }
  if (victim) victim->evict();
}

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

// The connection cap: as configured, or else what the open-file limit allows after a quarter of
// it (at least 128 descriptors) is kept for the database, outbound requests and logs, and at most
// 4,096 (an idle connection holds a few KiB).
std::size_t connection_cap(std::size_t configured, std::uint64_t open_files) {
  if (configured > 0) return configured;
  constexpr std::uint64_t k_most = 4096;
  std::uint64_t reserve = std::max<std::uint64_t>(128, open_files / 4);
  std::uint64_t usable = open_files > 2 * reserve ? open_files - reserve : open_files / 2;
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(usable, 1, k_most));
}

}  // namespace

std::uint64_t raise_open_file_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? std::numeric_limits<std::uint64_t>::max()
                                         : static_cast<std::uint64_t>(limit.rlim_cur);
}

std::string listen_address_text(const std::string& listen) {
  auto endpoint = parse_listen(listen);
  auto address = endpoint.address();
  auto port = std::to_string(endpoint.port());
  if (address.is_v6()) return "[" + address.to_string() + "]:" + port;
  return address.to_string() + ":" + port;
}

struct Server::Impl {
  explicit Impl(ServerOptions opts)
      : options(opts),
        acceptor(ioc),
        workers(opts.workers),
        outbound(opts.outbound_workers, opts.outbound_idle),
        guard(asio::make_work_guard(ioc)) {}

  void accept() {
    acceptor.async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors and the like: log once per run of failures, free a descriptor when
        // that is what is missing, and try again after a moment instead of spinning.
        if (!accept_failing) core::log::warn(k_target, "accept failed", {{"error", ec.message()}});
        accept_failing = true;
        if (ec == boost::system::errc::too_many_files_open ||
            ec == boost::system::errc::too_many_files_open_in_system)
          shared->connections->evict_one();
        auto timer = std::make_shared<asio::steady_timer>(ioc, std::chrono::milliseconds(50));
        timer->async_wait([this, timer](beast::error_code) { accept(); });
        return;
      }
      accept_failing = false;
      if (shared->connections->admit()) {
        auto session = std::make_shared<Session>(std::move(s), shared);
        // Counted as waiting for its head from now on, not from when its strand first runs, so
        // the next connection accepted in the meantime can make room by closing it.
        shared->connections->waiting(*session);
        session->start();
      } else {
        beast::error_code ignored;
        s.close(ignored);  // every connection is busy: refuse this one at once
      }
      accept();
    });
  }

  bool accept_failing = false;  // touched only by the accept chain, one step at a time
  std::uint64_t open_files = 0;
  ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor;
  asio::thread_pool workers;
  ElasticPool outbound;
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
  impl->open_files = raise_open_file_limit();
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
  auto cap = connection_cap(m_impl->options.max_connections, m_impl->open_files);
  m_impl->shared =
      std::make_shared<const Shared>(Shared{std::move(router), &m_impl->workers, &m_impl->outbound,
                                            m_impl->options, std::make_shared<Connections>(cap)});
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
  m_impl->outbound.stop();
  m_impl->stopped_cv.notify_all();
}

}  // namespace kestrune::api
