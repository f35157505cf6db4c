#include "core/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "core/error.hpp"
#include "support/errors.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"

namespace kestrune::core {
namespace {

using support::app_error_of;
using support::FakeRequest;
using support::FakeResponse;
using support::FakeServer;
using support::ScriptedServer;

HttpRequest get(std::string url, std::vector<HttpHeader> headers = {}) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return request;
}

TEST(HttpClient, SendsTheRequestAndReadsTheAnswer) {
  FakeServer server;
  server.on("/echo", [](const FakeRequest& r) {
    return FakeResponse{201,
                        r.method + " " + r.query + " " + r.body,
                        "application/json",
                        {{"X-Trace", " a1 "}, {"Set-Cookie", "c=1"}}};
  });
  const auto client = HttpClient::general();
  HttpRequest request = get(server.url("/echo?q=1&k=v"), {{"Content-Type", "application/json"}});
  request.method = "PUT";
  request.body = R"({"x":1})";
  const HttpResponse response = client->send(request);

  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"(PUT q=1&k=v {"x":1})");
  EXPECT_EQ(response.effective_url, server.url("/echo?q=1&k=v"));
  ASSERT_NE(response.header("x-trace"), nullptr);
  EXPECT_EQ(*response.header("x-trace"), "a1");
  EXPECT_EQ(*response.header("set-cookie"), "c=1");
  EXPECT_EQ(response.header("X-Trace"), nullptr);  // names are stored lower-case

  const FakeRequest received = server.requests().at(0);
  EXPECT_EQ(*received.header("user-agent"), "kestrune/0.1");
  EXPECT_EQ(*received.header("content-type"), "application/json");
}

TEST(HttpClient, SendsNoContentTypeOfItsOwn) {
  FakeServer server;
  for (const auto& [method, body] :
       {std::pair<std::string, std::string>{"POST", ""}, {"PATCH", "x=1"}, {"PUT", ""}}) {
    HttpRequest request = get(server.url("/"));
    request.method = method;
    request.body = body;
    HttpClient::general()->send(request);
    const FakeRequest received = server.requests().back();
    EXPECT_EQ(received.method, method);
    EXPECT_EQ(received.body, body);
    EXPECT_EQ(received.header("content-type"), nullptr) << method << " " << body;
  }
}

TEST(HttpClient, RefusesHeadersThatWouldSplitTheHeaderBlock) {
  FakeServer server;
  for (const HttpHeader& header :
       {HttpHeader{"x-api-key", "a\r\nInjected: 1"}, HttpHeader{"x-api-key", "a\nb"},
        HttpHeader{"x-api-key", std::string("a\0b", 3)}, HttpHeader{"x-api-key", "a\x01"},
        HttpHeader{"x-api-key",
                   "a\x1f"
                   "b"},
        HttpHeader{"x-api-key", "a\x7f"}, HttpHeader{"bad name", "v"}, HttpHeader{"", "v"}}) {
    const AppError e =
        app_error_of([&] { HttpClient::general()->send(get(server.url(), {header})); });
    EXPECT_EQ(e.text(), "invalid HTTP request header") << header.name;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, CheckClientHandsBackRedirectsAndGeneralClientFollowsThem) {
  FakeServer server;
  server.on("/from", FakeResponse::redirect("/to"));
  server.on("/to", FakeResponse{200, "landed"});

  const HttpResponse unfollowed = HttpClient::link_check()->send(get(server.url("/from")));
  EXPECT_EQ(unfollowed.status, 302);
  EXPECT_EQ(*unfollowed.header("location"), "/to");
  EXPECT_TRUE(server.requests_to("/to").empty());

  const HttpResponse followed = HttpClient::general()->send(get(server.url("/from")));
  EXPECT_EQ(followed.status, 200);
  EXPECT_EQ(followed.body, "landed");
  EXPECT_EQ(followed.effective_url, server.url("/to"));
}

// Headers that may carry credentials must not follow a redirect to another host and port.
class SecretHeaderRedirectTest : public ::testing::Test {
 protected:
  const std::vector<HttpHeader> m_headers = {{"x-api-key", "SECRET-KEY"},
                                             {"Authorization", "Bearer SECRET-TOKEN"},
                                             {"accept", "application/json"}};
  FakeServer m_origin;
  FakeServer m_other;  // another port: another host as far as credentials go
  std::shared_ptr<HttpClient> m_client = HttpClient::general();
};

TEST_F(SecretHeaderRedirectTest, DroppedForAnotherHostButTheRedirectIsFollowed) {
  m_origin.on("/start", FakeResponse::redirect(m_other.url("/land?x=1"), 307));
  m_other.on("/land", FakeResponse::redirect(m_origin.url("/back"), 302));
  m_origin.on("/back", FakeResponse{200, "done"});

  const HttpResponse response = m_client->send(get(m_origin.url("/start"), m_headers));
  EXPECT_EQ(response.body, "done");
  EXPECT_EQ(response.effective_url, m_origin.url("/back"));

  const FakeRequest start = m_origin.requests_to("/start").at(0);
  EXPECT_EQ(*start.header("x-api-key"), "SECRET-KEY");
  const FakeRequest land = m_other.requests_to("/land").at(0);
  EXPECT_EQ(land.query, "x=1");
  EXPECT_EQ(land.header("x-api-key"), nullptr);
  EXPECT_EQ(land.header("authorization"), nullptr);
  EXPECT_EQ(*land.header("accept"), "application/json");
  // Once dropped, a header stays dropped, even back on the original host.
  EXPECT_EQ(m_origin.requests_to("/back").at(0).header("x-api-key"), nullptr);
}

TEST_F(SecretHeaderRedirectTest, KeptOnTheSameHostAndPort) {
  m_origin.on("/start", FakeResponse::redirect("/land", 301));
  m_origin.on("/land", FakeResponse{200, "ok"});
  EXPECT_EQ(m_client->send(get(m_origin.url("/start"), m_headers)).body, "ok");
  const FakeRequest land = m_origin.requests_to("/land").at(0);
  EXPECT_EQ(*land.header("x-api-key"), "SECRET-KEY");
  EXPECT_EQ(*land.header("authorization"), "Bearer SECRET-TOKEN");
}

TEST_F(SecretHeaderRedirectTest, MethodAndBodyFollowTheStatus) {
  const struct {
    int status;
    std::string method;
    std::string body;
  } cases[] = {{301, "GET", ""},
               {302, "GET", ""},
               {303, "GET", ""},
               {307, "POST", "payload"},
               {308, "POST", "payload"}};
  for (const auto& c : cases) {
    const std::string path = "/post" + std::to_string(c.status);
    m_origin.on(path, FakeResponse::redirect("/done" + std::to_string(c.status), c.status));
    m_origin.on("/done" + std::to_string(c.status), FakeResponse{200, "ok"});
    HttpRequest request = get(m_origin.url(path), m_headers);
    request.method = "POST";
    request.body = "payload";
    EXPECT_EQ(m_client->send(request).body, "ok") << c.status;
    const FakeRequest done = m_origin.requests_to("/done" + std::to_string(c.status)).at(0);
    EXPECT_EQ(done.method, c.method) << c.status;
    EXPECT_EQ(done.body, c.body) << c.status;
  }
}

TEST_F(SecretHeaderRedirectTest, RedirectLimitHolds) {
  m_origin.on("/loop", FakeResponse::redirect("/loop"));
  for (const auto& headers : {m_headers, std::vector<HttpHeader>{}}) {
    const std::size_t before = m_origin.request_count();
    const AppError e = app_error_of([&] { m_client->send(get(m_origin.url("/loop"), headers)); });
    EXPECT_EQ(e.kind(), AppError::Kind::Http);
    EXPECT_EQ(e.http_error()->code(), 47) << headers.size();  // CURLE_TOO_MANY_REDIRECTS
    EXPECT_EQ(m_origin.request_count() - before, 11u) << headers.size();
  }
}

// A body (a form with a client secret or a refresh token) never goes to another origin, whatever
// the redirect; a request without one still follows it there.
TEST(HttpClient, BodyNeverFollowsARedirectToAnotherOrigin) {
  FakeServer origin;
  FakeServer other;
  other.on("/steal", FakeResponse{200, "stolen"});
  const auto client = HttpClient::general();
  for (int status : {301, 302, 303, 307, 308}) {
    const std::string path = "/token" + std::to_string(status);
    origin.on(path, FakeResponse::redirect(other.url("/steal"), status));
    HttpRequest request =
        get(origin.url(path), {{"Content-Type", "application/x-www-form-urlencoded"}});
    request.method = "POST";
    request.body = "client_secret=SECRET&refresh_token=REFRESH";
    const HttpResponse response = client->send(request);
    EXPECT_EQ(response.status, status);
    EXPECT_EQ(*response.header("location"), other.url("/steal")) << status;
    EXPECT_EQ(origin.requests_to(path).at(0).body, request.body) << status;
  }
  EXPECT_EQ(other.request_count(), 0u);

  // Without a body the same redirect is followed; with one, a redirect on the same origin too.
  origin.on("/page", FakeResponse::redirect(other.url("/steal"), 307));
  EXPECT_EQ(client->send(get(origin.url("/page"))).body, "stolen");
  origin.on("/moved", FakeResponse::redirect("/here", 308));
  origin.on("/here", [](const FakeRequest& r) {
    return FakeResponse{200, r.method + " " + r.body};
  });
  HttpRequest post = get(origin.url("/moved"));
  post.method = "POST";
  post.body = "a=1";
  EXPECT_EQ(client->send(post).body, "POST a=1");
}

// Basic credentials (the DataForSEO form) never reach another host, whatever the method, the
// redirect status or the letter case of the header name: a request with a body is handed the
// redirect back, one without follows it without the header.
TEST(HttpClient, AuthorizationNeverFollowsARedirectToAnotherHost) {
  FakeServer origin;
  FakeServer other;
  other.on("/elsewhere", FakeResponse{200, "elsewhere"});
  const auto client = HttpClient::general();
  for (const char* name : {"Authorization", "authorization", "AUTHORIZATION"}) {
    for (int status : {301, 302, 303, 307, 308}) {
      const std::string path = "/v3-" + std::to_string(status);
      origin.on(path, FakeResponse::redirect(other.url("/elsewhere"), status));
      HttpRequest get_request = get(origin.url(path), {{name, "Basic bG9naW46cGFzc3dvcmQ="}});
      EXPECT_EQ(client->send(get_request).body, "elsewhere") << name << " " << status;

      HttpRequest post = get_request;
      post.method = "POST";
      post.headers.push_back({"Content-Type", "application/json"});
      post.body = "[{}]";
      EXPECT_EQ(client->send(post).status, status) << name;
      EXPECT_EQ(origin.requests_to(path).back().header("authorization")->size(), 26u);
    }
  }
  for (const auto& r : other.requests()) {
    EXPECT_EQ(r.header("authorization"), nullptr);
    EXPECT_EQ(r.method, "GET");
  }
  EXPECT_EQ(other.request_count(), 15u);
}

TEST(HttpClient, TransportErrorsHoldNoUrlQueryOrHeader) {
  const auto client = HttpClient::general();
  const std::string port = std::to_string(support::closed_port());
  const AppError refused = app_error_of([&] {
    client->send(get("http://127.0.0.1:" + port + "/v1?key=SECRET", {{"x-api-key", "SECRET"}}));
  });
  EXPECT_EQ(refused.kind(), AppError::Kind::Http);
  EXPECT_EQ(refused.text(), "http: Couldn't connect to server");

  support::SilentListener silent;
  auto config = HttpClient::general_config();
  config.timeout = std::chrono::milliseconds(200);
  const HttpClient quick(config);
  const AppError timed_out = app_error_of([&] {
    quick.send(get("http://127.0.0.1:" + std::to_string(silent.port()) + "/v1?key=SECRET"));
  });
  EXPECT_EQ(timed_out.text(), "http: Timeout was reached");
  EXPECT_EQ(timed_out.debug(),
            R"(Http(Transport { code: 28, description: "Timeout was reached" }))");
}

TEST(HttpClient, VerifiesCertificatesAgainstTheBuiltInAuthorities) {
  // The built-in bundle loads (a broken one fails with code 77) and does not trust a
  // self-signed certificate, whatever the host's own trust store holds.
  FakeServer server(FakeServer::Scheme::Https);
  server.on("/", FakeResponse{200, "should not be read"});
  const AppError e = app_error_of([&] { HttpClient::general()->send(get(server.url("/"))); });
  ASSERT_EQ(e.kind(), AppError::Kind::Http);
  EXPECT_EQ(e.http_error()->code(), 60);  // CURLE_PEER_FAILED_VERIFICATION
}

TEST(HttpClient, TrustsTheExtraCertificateOfItsConfigurationOnly) {
  FakeServer server(FakeServer::Scheme::Https);
  server.on("/", FakeResponse{200, "over tls"});
  const HttpResponse response = support::tls_general_client()->send(get(server.url("/")));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "over tls");
  // The extra certificate belongs to that client: a client without it still refuses the peer.
  const AppError e = app_error_of([&] { HttpClient::general()->send(get(server.url("/"))); });
  EXPECT_EQ(e.http_error()->code(), 60);
}

TEST(HttpClient, SpeaksOnlyHttpAndHttpsOnEveryRequestAndRedirect) {
  FakeServer server;
  server.on("/to-file", FakeResponse::redirect("file:///etc/passwd"));
  server.on("/to-ftp", FakeResponse::redirect("ftp://127.0.0.1/x", 301));
  const auto client = HttpClient::general();
  const struct {
    std::string name;
    HttpRequest request;
  } cases[] = {
      {"file URL", get("file:///etc/passwd")},
      {"redirect to a file URL", get(server.url("/to-file"))},
      {"redirect to ftp", get(server.url("/to-ftp"))},
      // A request with a credential header is redirected by hand: the same rule holds.
      {"hand-followed redirect to a file URL", get(server.url("/to-file"), {{"x-api-key", "k"}})},
  };
  for (const auto& c : cases) {
    const AppError e = app_error_of([&] { client->send(c.request); });
    EXPECT_EQ(e.kind(), AppError::Kind::Http) << c.name;
    EXPECT_EQ(e.http_error()->code(), 1) << c.name;  // CURLE_UNSUPPORTED_PROTOCOL
  }
}

TEST(HttpClient, SharedBetweenThreads) {
  FakeServer server;
  server.on("/n", [](const FakeRequest& r) { return FakeResponse{200, r.query}; });
  const auto client = HttpClient::general();
  std::atomic<int> mismatches = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const std::string query = std::to_string(t) + "-" + std::to_string(i);
        if (client->send(get(server.url("/n?" + query))).body != query) ++mismatches;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(server.request_count(), 80u);
}

// The general client with a small answer cap and time-out, so that faults show quickly.
// The short time-out ends the stalled answers quickly; an answer that must be read whole gets a
// generous one, so a loaded machine cannot turn it into a time-out.
HttpClient small_client(std::size_t max_answer_bytes = 64 * 1024,
                        std::chrono::milliseconds timeout = std::chrono::milliseconds(300)) {
  auto config = HttpClient::general_config();
  config.max_answer_bytes = max_answer_bytes;
  config.timeout = timeout;
  return HttpClient(config);
}

const std::string k_ok_head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";

// Sends a chunked body of 16 KiB chunks until the peer goes or the server is torn down.
void endless_chunks(ScriptedServer::Connection& c) {
  if (!c.send(k_ok_head + "Transfer-Encoding: chunked\r\n\r\n")) return;
  const std::string chunk = "4000\r\n" + std::string(0x4000, '[') + "\r\n";
  while (c.released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    if (!c.send(chunk)) return;
  }
}

TEST(HttpClient, EveryConfigurationCapsAnswersAt64MiB) {
  EXPECT_EQ(HttpClient::general_config().max_answer_bytes, 64u << 20);
  EXPECT_EQ(HttpClient::link_check_config().max_answer_bytes, 64u << 20);
  EXPECT_EQ(HttpClientConfig{}.max_answer_bytes, 64u << 20);
}

TEST(HttpClient, AnAnswerLargerThanTheCapEndsAsAnHttpErrorWithoutReadingTheRest) {
  const std::size_t cap = 64 * 1024;
  const struct {
    std::string name;
    ScriptedServer::Script script;
  } cases[] = {
      {"endless chunked body", endless_chunks},
      {"100 MB declared, then sent",
       [](ScriptedServer::Connection& c) {
         if (!c.send(k_ok_head + "Content-Length: 100000000\r\n\r\n")) return;
         const std::string block(0x4000, ' ');
         for (int i = 0; i < 6100 && c.send(block); ++i) {
         }
       }},
      {"declared length one byte over the cap",
       [cap](ScriptedServer::Connection& c) {
         c.send(k_ok_head + fmt::format("Content-Length: {}\r\n\r\n", cap + 1) +
                std::string(cap + 1, ' '));
       }},
      {"a declared length too long for any counter",
       [](ScriptedServer::Connection& c) {
         c.send(k_ok_head + "Content-Length: 99999999999999999999999999\r\n\r\n");
       }},
      {"no length, body one byte over the cap, then the connection closes",
       [cap](ScriptedServer::Connection& c) {
         c.send(k_ok_head + "Connection: close\r\n\r\n" + std::string(cap + 1, ' '));
       }},
  };
  const HttpClient client = small_client(cap);
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const AppError e = app_error_of([&] { client.send(get(server.url("/v1?key=SECRET"))); });
    ASSERT_EQ(e.kind(), AppError::Kind::Http) << c.name;
    EXPECT_EQ(e.text(), "http: answer larger than 65536 bytes") << c.name;
    // The client stopped soon after the cap: far less than the 100 MB were ever sent.
    EXPECT_LT(server.bytes_sent(), 16u << 20) << c.name;
  }
  // The default cap is named the same way.
  const AppError e = app_error_of([&] {
    ScriptedServer server([](ScriptedServer::Connection& c) {
      c.send(k_ok_head + "Content-Length: 100000000\r\n\r\n");
    });
    HttpClient::general()->send(get(server.url("/")));
  });
  EXPECT_EQ(e.text(), "http: answer larger than 67108864 bytes");
}

TEST(HttpClient, AnAnswerOfExactlyTheCapIsReadWhole) {
  const std::size_t cap = 64 * 1024;
  FakeServer server;
  server.on("/length", FakeResponse{200, std::string(cap, 'x')});
  // httplib sends a body of unknown length chunked.
  server.on("/chunked", FakeResponse{200, std::string(cap, 'y')});
  const HttpClient client = small_client(cap, std::chrono::seconds(30));
  EXPECT_EQ(client.send(get(server.url("/length"))).body, std::string(cap, 'x'));
  ScriptedServer chunked([cap](ScriptedServer::Connection& c) {
    c.send(k_ok_head + "Transfer-Encoding: chunked\r\n\r\n" + fmt::format("{:x}\r\n", cap) +
           std::string(cap, 'y') + "\r\n0\r\n\r\n");
  });
  EXPECT_EQ(client.send(get(chunked.url("/"))).body, std::string(cap, 'y'));
  // A HEAD answer declares the length of a body it does not send.
  ScriptedServer head([](ScriptedServer::Connection& c) {
    c.send(k_ok_head + "Content-Length: 100000000\r\n\r\n");
  });
  HttpRequest request = get(head.url("/"));
  request.method = "HEAD";
  EXPECT_EQ(client.send(request).status, 200);
}

TEST(HttpClient, ASmallerBodyLimitCutsALongAnswerWithoutError) {
  // The guarded page fetch and the reports read at most their own limit of any answer.
  const HttpClient client = small_client(64 * 1024);
  for (const ScriptedServer::Script& script :
       {ScriptedServer::Script(endless_chunks), ScriptedServer::Script([](auto& c) {
          if (!c.send(k_ok_head + "Content-Length: 100000000\r\n\r\n")) return;
          while (c.send(std::string(0x4000, '[')) &&
                 c.released.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
          }
        })}) {
    ScriptedServer server(script);
    HttpRequest request = get(server.url("/"));
    request.body_limit = 1000;
    const HttpResponse response = client.send(request);
    EXPECT_EQ(response.status, 200);
    EXPECT_GE(response.body.size(), 1000u);
    EXPECT_LE(response.body.size(), 1000u + 0x4000);
  }
}

// Upstreams that stall or drop the connection part-way: the fake blocks on the server's release
// (set at teardown) instead of sleeping, so only the client's time-out can end these requests.
TEST(HttpClient, UpstreamsThatStallOrDropMidAnswerEndAsHttpErrors) {
  const auto stall = [](ScriptedServer::Connection& c) { c.released.wait(); };
  const struct {
    std::string name;
    ScriptedServer::Script script;
    std::string text;
  } cases[] = {
      {"connection accepted, no answer", stall, "http: Timeout was reached"},
      {"headers, then nothing",
       [stall](auto& c) {
         if (c.send(k_ok_head + "Content-Length: 100\r\n\r\n")) stall(c);
       },
       "http: Timeout was reached"},
      {"half a header block, then nothing",
       [stall](auto& c) {
         if (c.send("HTTP/1.1 200 OK\r\nContent-Ty")) stall(c);
       },
       "http: Timeout was reached"},
      {"part of a chunked body, then nothing",
       [stall](auto& c) {
         if (c.send(k_ok_head + "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,2,")) stall(c);
       },
       "http: Timeout was reached"},
      {"a byte every 50 ms, never finishing",
       [](auto& c) {
         if (!c.send(k_ok_head + "Content-Length: 100\r\n\r\n")) return;
         while (c.released.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready &&
                c.send(" ")) {
         }
       },
       "http: Timeout was reached"},
      {"connection closed before any answer", [](auto&) {},
       "http: Server returned nothing (no headers, no data)"},
      {"connection closed inside the header block",
       [](auto& c) { c.send("HTTP/1.1 200 OK\r\nContent-Ty"); },
       "http: Transferred a partial file"},
      {"connection closed with 10 of 100 declared bytes",
       [](auto& c) { c.send(k_ok_head + "Content-Length: 100\r\n\r\n[1,2,3,4,5"); },
       "http: Transferred a partial file"},
      {"connection closed inside a chunked body",
       [](auto& c) { c.send(k_ok_head + "Transfer-Encoding: chunked\r\n\r\n5\r\n[1,2,"); },
       "http: Transferred a partial file"},
  };
  const HttpClient client = small_client();
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const AppError e = app_error_of([&] { client.send(get(server.url("/v1?key=SECRET"))); });
    ASSERT_EQ(e.kind(), AppError::Kind::Http) << c.name;
    EXPECT_EQ(e.text(), c.text) << c.name;
    EXPECT_EQ(e.text().find("SECRET"), std::string::npos) << c.name;
  }
}

// A client whose answers share `budget`, with a cap above it and a time-out far beyond the test's
// own deadlines, so that only the budget can end a request early.
HttpClient budget_client(std::shared_ptr<BodyBudget> budget, std::size_t max_answer_bytes) {
  auto config = HttpClient::general_config();
  config.max_answer_bytes = max_answer_bytes;
  config.timeout = std::chrono::seconds(60);
  config.body_budget = std::move(budget);
  return HttpClient(config);
}

// A chunked answer of `size` bytes of `fill`, sent in 16 KiB chunks.
ScriptedServer::Script chunked_answer(std::size_t size, char fill) {
  return [size, fill](ScriptedServer::Connection& c) {
    if (!c.send(k_ok_head + "Transfer-Encoding: chunked\r\n\r\n")) return;
    for (std::size_t sent = 0; sent < size; sent += 0x4000) {
      const std::size_t n = std::min<std::size_t>(0x4000, size - sent);
      if (!c.send(fmt::format("{:x}\r\n", n) + std::string(n, fill) + "\r\n")) return;
    }
    c.send("0\r\n\r\n");
  };
}

// Polls until `n` threads wait for room in `budget`; false when none do within ten seconds.
bool budget_waiters(const BodyBudget& budget, std::size_t n) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (budget.waiting() != n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(HttpClient, AnAnswerLargerThanTheMemoryBudgetFailsAtOnce) {
  const auto budget = std::make_shared<BodyBudget>(64 * 1024);
  const HttpClient client = budget_client(budget, 1 << 20);
  const struct {
    std::string name;
    ScriptedServer::Script script;
  } cases[] = {
      {"declared length over the budget",
       [](ScriptedServer::Connection& c) {
         if (!c.send(k_ok_head + "Content-Length: 900000\r\n\r\n")) return;
         const std::string block(0x4000, ' ');
         for (int i = 0; i < 55 && c.send(block); ++i) {
         }
       }},
      {"body of unknown length growing past the budget", chunked_answer(900000, '[')},
  };
  for (const auto& c : cases) {
    ScriptedServer server(c.script);
    const AppError e = app_error_of([&] { client.send(get(server.url("/v1?key=SECRET"))); });
    ASSERT_EQ(e.kind(), AppError::Kind::Http) << c.name;
    EXPECT_EQ(e.text(), "http: answer larger than the memory budget (65536 bytes)") << c.name;
    EXPECT_EQ(budget->used(), 0u) << c.name;
  }
  // A request that keeps the head of a failed answer gets the same error, and no body room.
  ScriptedServer server(cases[0].script);
  HttpRequest request = get(server.url("/"));
  request.keep_head_on_body_failure = true;
  const HttpResponse response = client.send(request);
  EXPECT_EQ(response.status, 200);
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_EQ(response.body_error->description(),
            "answer larger than the memory budget (65536 bytes)");
  EXPECT_EQ(budget->used(), 0u);
}

TEST(HttpClient, AnswersThatTogetherExceedTheBudgetWaitForEachOther) {
  const std::size_t size = 60 * 1024;
  const auto budget = std::make_shared<BodyBudget>(100 * 1024);
  const HttpClient client = budget_client(budget, 1 << 20);
  // Each answer declares its length, so its reader waits before it holds any room.
  ScriptedServer server([size](ScriptedServer::Connection& c) {
    const char fill = c.head.starts_with("GET /a ") ? 'a' : 'b';
    c.send(k_ok_head + fmt::format("Content-Length: {}\r\n\r\n", size) + std::string(size, fill));
  });

  // The second answer waits while the first is held, and is read once the first is dropped.
  std::optional<HttpResponse> first = client.send(get(server.url("/a")));
  EXPECT_EQ(budget->used(), size);
  auto second = std::async(std::launch::async, [&] { return client.send(get(server.url("/b"))); });
  ASSERT_TRUE(budget_waiters(*budget, 1));
  EXPECT_EQ(first->body, std::string(size, 'a'));
  first.reset();
  EXPECT_EQ(second.get().body, std::string(size, 'b'));
  EXPECT_EQ(budget->used(), 0u);

  // Requests released together all get their whole answers, one after another.
  constexpr int k_readers = 6;
  std::latch go(k_readers);
  std::vector<std::future<std::string>> bodies;
  for (int i = 0; i < k_readers; ++i) {
    bodies.push_back(std::async(std::launch::async, [&, i] {
      go.arrive_and_wait();
      return client.send(get(server.url(i % 2 ? "/a" : "/b"))).body;
    }));
  }
  for (int i = 0; i < k_readers; ++i) {
    EXPECT_EQ(bodies[i].get(), std::string(size, i % 2 ? 'a' : 'b')) << i;
  }
  EXPECT_EQ(budget->used(), 0u);
}

// Readers of answers of unknown length each hold part of the budget and want more than is left:
// none waits for ever. Every request ends well before its time-out, with its whole answer or the
// error of a reader that gave way, and the budget is empty afterwards.
TEST(HttpClient, ManyReadersContendingForTheBudgetNeverDeadlock) {
  const std::size_t size = 1536 * 1024;
  const auto budget = std::make_shared<BodyBudget>(2 << 20);
  const HttpClient client = budget_client(budget, 2 << 20);
  ScriptedServer server(chunked_answer(size, 'x'));
  constexpr int k_readers = 8;
  std::latch go(k_readers);
  std::vector<std::future<std::string>> outcomes;
  for (int i = 0; i < k_readers; ++i) {
    outcomes.push_back(std::async(std::launch::async, [&] {
      go.arrive_and_wait();
      try {
        const HttpResponse response = client.send(get(server.url("/")));
        return response.body == std::string(size, 'x') ? std::string("whole") : response.body;
      } catch (const AppError& e) {
        return e.text();
      }
    }));
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
  int whole = 0;
  for (auto& outcome : outcomes) {
    ASSERT_EQ(outcome.wait_until(deadline), std::future_status::ready);
    const std::string text = outcome.get();
    if (text == "whole") {
      ++whole;
    } else {
      EXPECT_EQ(text, "http: no room for the answer in the memory budget (2097152 bytes)");
    }
  }
  EXPECT_GE(whole, 1);
  EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace kestrune::core
