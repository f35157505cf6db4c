/*
 * Runs an httplib server on an ephemeral loopback port in its own thread, and routes every method
 * and path to Impl::dispatch. Dispatch turns each request into a FakeRequest and records it under
 * the mutex. It then picks the exact-path handler or the fallback and writes the FakeResponse
 * back. on() and otherwise() may be called while the server runs, since they take the same mutex.
 * The handler is copied out and called outside the lock, so a handler may itself call on() or
 * requests().
 */
#include "support/fake_server.hpp"

#include <httplib.h>

#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/text.hpp"
#include "test_paths.hpp"

namespace kestrune::support {

const std::string* FakeRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (core::ascii_iequals(key, name)) return &value;
  }
  return nullptr;
}

FakeResponse FakeResponse::json(std::string body, int status) {
  return FakeResponse{status, std::move(body), "application/json", {}};
}

FakeResponse FakeResponse::redirect(std::string location, int status) {
  return FakeResponse{status, "", "text/plain", {{"location", std::move(location)}}};
}

struct FakeServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  std::thread thread;
  int port = 0;
  mutable std::mutex mutex;
  // Keys are exact paths, and dispatch looks them up by request.path, so the query never takes
  // part in routing.
  std::map<std::string, FakeHandler, std::less<>> handlers;
  FakeHandler fallback;
  std::vector<FakeRequest> received;

  void dispatch(const httplib::Request& req, httplib::Response& res) {
    FakeRequest request;
    request.method = req.method;
    request.path = req.path;
    request.target = req.target;
    // The query is cut from the raw target, so it stays percent-encoded; without a '?' it stays
    // empty.
    if (const auto q = req.target.find('?'); q != std::string::npos) {
      request.query = req.target.substr(q + 1);
    }
    for (const auto& [name, value] : req.headers) {
      // httplib adds these for its own bookkeeping; they were not sent.
      if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
          name == "LOCAL_PORT") {
        continue;
      }
      // Names are lower-cased, so a test can compare FakeRequest header names as plain lower-case
      // text as well as through header().
      request.headers.emplace_back(core::ascii_lower(name), value);
    }
    request.body = req.body;

    FakeHandler handler;
    {
      std::lock_guard lock(mutex);
      received.push_back(request);
      if (auto it = handlers.find(request.path); it != handlers.end())
        handler = it->second;
      else
        handler = fallback;
    }
    // With neither a path handler nor a fallback the answer is 404 "no handler", and the request
    // has still been recorded above.
    const FakeResponse response =
        handler ? handler(request) : FakeResponse{404, "no handler", "text/plain", {}};
    res.status = response.status;
    for (const auto& [name, value] : response.headers) res.set_header(name, value);
    // Only a 204 with an empty body skips set_content, so it gets no body or Content-Type; any
    // other status sets content even when the body is empty.
    if (!response.body.empty() || response.status != 204) {
      res.set_content(response.body, response.content_type);
    }
  }
};

FakeServer::FakeServer(Scheme scheme, std::size_t threads) : m_impl(std::make_unique<Impl>()) {
  if (scheme == Scheme::Https) {
    m_impl->server = std::make_unique<httplib::SSLServer>(
        KESTRUNE_TESTDATA_DIR "/tls/localhost.crt", KESTRUNE_TESTDATA_DIR "/tls/localhost.key");
    m_impl->scheme = "https";
  } else {
    m_impl->server = std::make_unique<httplib::Server>();
    m_impl->scheme = "http";
  }
  auto& server = *m_impl->server;
  if (!server.is_valid()) throw std::runtime_error("fake server: cannot set up");
  // httplib calls this factory to build its worker pool; when threads is 0 the factory is left
  // unset and the library's default pool is used.
  if (threads > 0) server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // The lambda holds the raw Impl pointer, which stays valid until the destructor has joined the
  // server thread.
  const auto handler = [impl = m_impl.get()](const httplib::Request& req, httplib::Response& res) {
    impl->dispatch(req, res);
  };
  // ".*" matches any path, so every request reaches dispatch and all routing happens there.
  const std::string any = ".*";
  server.Get(any, handler).Post(any, handler).Put(any, handler).Patch(any, handler);
  server.Delete(any, handler).Options(any, handler);
  server.set_keep_alive_timeout(1);
  server.set_tcp_nodelay(true);  // no 40 ms Nagle stall between header and body writes
  // Port 0 is never requested, so the library picks an ephemeral port; a result of 0 or below
  // means binding failed.
  m_impl->port = server.bind_to_any_port("127.0.0.1");
  if (m_impl->port <= 0) throw std::runtime_error("fake server: cannot listen on 127.0.0.1");
  // The socket already listens: connections made before the loop starts wait in the backlog.
  m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
  // stop() does nothing until the loop runs, so the destructor could hang without this wait.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    // At most 5000 sleeps of 1 ms, about five seconds; if the loop has still not started by then,
    // the constructor returns anyway.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeServer::~FakeServer() {
  // stop() ends listen_after_bind, which is what lets the join below return.
  m_impl->server->stop();
  if (m_impl->thread.joinable()) m_impl->thread.join();
}

void FakeServer::on(std::string path, FakeHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->handlers[std::move(path)] = std::move(handler);
}

void FakeServer::on(std::string path, FakeResponse response) {
  // The response is copied into the lambda, and each request gets its own copy of it.
  on(std::move(path), [response = std::move(response)](const FakeRequest&) { return response; });
}

void FakeServer::otherwise(FakeHandler handler) {
  std::lock_guard lock(m_impl->mutex);
  m_impl->fallback = std::move(handler);
}

std::uint16_t FakeServer::port() const { return static_cast<std::uint16_t>(m_impl->port); }

std::string FakeServer::url(std::string_view path_and_query) const {
  return m_impl->scheme + "://127.0.0.1:" + std::to_string(m_impl->port) +
         std::string(path_and_query);
}

std::vector<FakeRequest> FakeServer::requests() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->received;
}

std::size_t FakeServer::request_count() const {
  std::lock_guard lock(m_impl->mutex);
  return m_impl->received.size();
}

std::vector<FakeRequest> FakeServer::requests_to(std::string_view path) const {
  std::vector<FakeRequest> out;
  // requests() returns a copy taken under the lock, so this filtering runs unlocked and can move
  // entries out of that copy.
  for (auto& r : requests()) {
    if (r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace kestrune::support
