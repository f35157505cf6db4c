// The listener under hostile or unlucky clients: it answers what it can, drops what it must, and
// keeps serving everybody else.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/build_router.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::bearer;
using testing::HttpConnection;
using testing::raw_request;
using testing::TestServer;

const std::string k_auth = std::string("Authorization: Bearer ") + testing::k_test_token;
const std::string k_wrong_auth = "Authorization: Bearer wrong-token-0123456789";

class RobustnessTest : public ::testing::Test {
 protected:
  void expect_still_serving() {
    auto response = server.request("GET", "/api/status");
    EXPECT_EQ(response.status, 200);
  }

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  TestServer server{testing::settings_with_token(), [this](const core::AppState& state) {
                      Router router = app::build_router(state);
                      // A handler stuck on a slow upstream call.
                      router.add("GET", "/slow", Access::Open, [this](Request&) {
                        entered.set_value();
                        released.wait();
                        return Response::text(200, "done");
                      });
                      return router;
                    }};
};

TEST_F(RobustnessTest, MalformedRequestsAreRefusedAndTheConnectionClosed) {
  const char* requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /api/status HTTP/9.9\r\n\r\n",
      "GET /api/status HTTP/1.1\r\nContent-Length: abc\r\n\r\n",
      "GET /api/status HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n",
      "GET /api/status HTTP/1.1\r\nBad Header Name: x\r\n\r\n",
      "\x01\x02\x03\r\n\r\n",
  };
  for (const char* raw : requests) {
    HttpConnection connection(server.port());
    connection.send(raw);
    auto response = connection.read_response();
    EXPECT_EQ(response.status, 400) << raw;
    EXPECT_TRUE(connection.wait_closed()) << raw;
  }
  expect_still_serving();
}

TEST_F(RobustnessTest, OversizeHeaderIsRefused) {
  HttpConnection connection(server.port());
  connection.send(raw_request("GET", "/api/status", {{"X-Big", std::string(64 * 1024, 'a')}}));
  auto response = connection.read_response();
  EXPECT_EQ(response.status, 431);
  EXPECT_TRUE(connection.wait_closed());
  expect_still_serving();
}

TEST_F(RobustnessTest, BrokenChunkedBodyIsAnsweredAsABufferingFailure) {
  HttpConnection connection(server.port());
  connection.send("POST /api/sites HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                  std::string(testing::k_test_token) +
                  "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                  "chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n");
  auto response = connection.read_response();
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(response.body.rfind("Failed to buffer the request body: ", 0), 0u) << response.body;
  expect_still_serving();
}

TEST_F(RobustnessTest, ClientsThatVanishMidRequestLeaveNoTrace) {
  for (int i = 0; i < 20; ++i) {
    HttpConnection connection(server.port());
    std::string head = raw_request(
        "POST", "/api/sites", {{"Content-Type", "application/json"}, {"Content-Length", "1000"}});
    connection.send(i % 2 ? head + R"({"domain":)" : head.substr(0, head.size() / 2));
  }  // each closes here, mid-body or mid-header
  expect_still_serving();
}

TEST_F(RobustnessTest, SlowClientDoesNotHoldUpOthers) {
  HttpConnection slow(server.port());
  std::string request = raw_request("GET", "/api/status", bearer());
  for (std::size_t i = 0; i < request.size(); ++i) {
    ASSERT_TRUE(slow.send(request.substr(i, 1)));
    if (i % 16 == 0) expect_still_serving();
  }
  EXPECT_EQ(slow.read_response().status, 200);
}

TEST_F(RobustnessTest, BlockedHandlerAndIdleConnectionsStallNoOtherRequest) {
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 64; ++i) {  // more idle keep-alive connections than workers
    idle.push_back(std::make_unique<HttpConnection>(server.port()));
    ASSERT_EQ(idle.back()->exchange("GET", "/nope").status, 404);
  }
  HttpConnection stuck(server.port());
  stuck.send(raw_request("GET", "/slow"));
  entered.get_future().wait();
  for (int i = 0; i < 10; ++i) expect_still_serving();
  release.set_value();
  EXPECT_EQ(stuck.read_response().body, "done");
  for (auto& connection : idle) EXPECT_EQ(connection->exchange("GET", "/nope").status, 404);
}

TEST_F(RobustnessTest, ExpectContinueGetsTheBodyRead) {
  HttpConnection connection(server.port());
  std::string body = R"({"domain":"example.com"})";
  connection.send("POST /api/sites HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " +
                  std::string(testing::k_test_token) +
                  "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                  "Content-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(connection.read_response().status, 100);
  connection.send(body);
  EXPECT_EQ(connection.read_response().status, 201);
}

// Requests whose declared body never arrives: each is answered from its head alone, at once
// (a wait for the body would run into the client's time-out), and the connection then ends
// because the body was never read.
TEST_F(RobustnessTest, TheHeadIsJudgedBeforeAnyOfTheBodyIsRead) {
  const std::string json = "Content-Type: application/json\r\n";
  const std::string promised = "Content-Length: 100\r\n";
  const std::string expect = "Expect: 100-continue\r\n";
  struct {
    std::string head;
    int status;
    std::string body;
  } cases[] = {
      // A wrong token is refused before the body, with no "100 Continue" first.
      {"POST /api/sites HTTP/1.1\r\nHost: x\r\n" + k_wrong_auth + "\r\n" + json + promised, 401,
       R"({"error":"unauthorized"})"},
      {"POST /api/sites HTTP/1.1\r\nHost: x\r\n" + k_wrong_auth + "\r\n" + json + promised + expect,
       401, R"({"error":"unauthorized"})"},
      {"POST /api/sites HTTP/1.1\r\nHost: x\r\n" + json + promised + expect, 401,
       R"({"error":"unauthorized"})"},
      // Routes that take no body answer without reading it, "100-continue" or not.
      {"GET /api/status HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n" + promised, 200, ""},
      {"GET /api/status HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n" + promised + expect, 200, ""},
      {"DELETE /api/sites/a.com HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n" + promised, 404,
       R"({"error":"site not found"})"},
      {"POST /api/sites/a.com/pagespeed HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n" + promised, 404,
       R"({"error":"site not found"})"},
      // A JSON route refuses a request without a JSON content type before its body.
      {"POST /api/sites HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\nContent-Type: text/plain\r\n" +
           promised + expect,
       415, "Expected request with `Content-Type: application/json`"},
      // Matching comes before the body too.
      {"PUT /api/sites HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n" + json + promised + expect, 405,
       ""},
      {"POST /nope HTTP/1.1\r\nHost: x\r\n" + json + promised + expect, 404, ""},
      {"POST /api/sites HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n" + json + expect, 401,
       R"({"error":"unauthorized"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.head + "\r\n"));
    auto response = connection.read_response();
    EXPECT_EQ(response.status, c.status);
    if (c.status == 200) {
      EXPECT_NE(response.body.find("\"engines\""), std::string::npos) << response.body;
    } else {
      EXPECT_EQ(response.body, c.body);
    }
    EXPECT_EQ(response.header("connection"), "close");
    EXPECT_TRUE(connection.wait_closed());
  }
  expect_still_serving();
}

TEST(AdminServer, ADisabledApiAnswersBeforeTheBody) {
  TestServer server{core::Settings{}};
  HttpConnection connection(server.port());
  connection.send("POST /api/sites HTTP/1.1\r\nHost: x\r\n" + k_auth +
                  "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
                  "Content-Length: 100\r\n\r\n");
  auto response = connection.read_response();
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, R"x({"error":"admin API disabled (no api token configured)"})x");
}

// Framing that cannot be trusted is refused and the connection closed, so bytes meant as a body
// never run as a request of their own.
TEST_F(RobustnessTest, UntrustworthyFramingIsRefusedAndTheConnectionClosed) {
  const std::string post =
      "POST /api/sites HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\nContent-Type: application/json\r\n";
  const std::string smuggled = "GET /api/status HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n\r\n";
  struct {
    std::string request;
    int status;
  } cases[] = {
      {post + "Transfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {post + "Transfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400},
      {post + "Transfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n" + smuggled, 400},
      {post + "Transfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n" + smuggled, 400},
      {post + "Transfer-Encoding: chunked\r\nContent-Length: 5\r\n\r\n0\r\n\r\n" + smuggled, 400},
      {post + "Transfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n" + smuggled, 501},
      {"POST /api/sites HTTP/1.0\r\n" + k_auth +
           "\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n" +
           smuggled,
       400},
      {"GET /api/status HTTP/1.1\r\n" + k_auth + "\r\n\r\n", 400},
      {"GET /api/status HTTP/1.1\r\nHost: x\r\nHost: y\r\n" + k_auth + "\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    auto response = connection.read_response();
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.header("connection"), "close");
    // Had the trailing request run, its answer would keep the connection open.
    EXPECT_TRUE(connection.wait_closed());
  }
  expect_still_serving();
}

TEST_F(RobustnessTest, RequestHeadsInTheirOtherAcceptedForms) {
  struct {
    std::string request;
    int status;
  } cases[] = {
      // Lines ended by a bare "\n", alone or mixed with "\r\n".
      {"GET /api/status HTTP/1.1\nHost: x\n" + k_auth + "\n\n", 200},
      {"GET /api/status HTTP/1.1\r\nHost: x\n" + k_auth + "\r\n\n", 200},
      {"GET /api/status HTTP/1.1\nHost: x\n" + k_auth + "\n\r\n", 200},
      // An absolute-form target, its scheme in any case.
      {"GET http://x/api/status HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n\r\n", 200},
      {"GET HTTP://x/api/status HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n\r\n", 200},
      {"GET hTTpS://x:8091/api/status?a=1 HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n\r\n", 200},
      {"GET http://x HTTP/1.1\r\nHost: x\r\n" + k_auth + "\r\n\r\n", 404},
      // HTTP/1.0 needs no Host.
      {"GET /api/status HTTP/1.0\r\n" + k_auth + "\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.request);
    HttpConnection connection(server.port());
    ASSERT_TRUE(connection.send(c.request));
    EXPECT_EQ(connection.read_response().status, c.status);
  }

  // A bare-"\n" head followed by a body and a second request on the same connection: the body
  // starts right after the head's last line.
  HttpConnection connection(server.port());
  std::string body = R"({"domain":"lf.example"})";
  connection.send(
      "POST /api/sites HTTP/1.1\nHost: x\n" + k_auth +
      "\nContent-Type: application/json\nContent-Length: " + std::to_string(body.size()) + "\n\n" +
      body + "GET /api/sites HTTP/1.1\nHost: x\n" + k_auth + "\n\n");
  EXPECT_EQ(connection.read_response().status, 201);
  auto listed = connection.read_response();
  EXPECT_EQ(listed.status, 200);
  EXPECT_NE(listed.body.find("lf.example"), std::string::npos) << listed.body;
}

TEST_F(RobustnessTest, SignedDeclaredLengthAboveTheLimitGetsTheLengthRefusal) {
  for (const char* length : {"+65537", "0065537", "+99999999999999999999999"}) {
    SCOPED_TRACE(length);
    HttpConnection connection(server.port());
    connection.send(raw_request("POST", "/api/sites", {{"Content-Length", length}}));
    auto response = connection.read_response();
    EXPECT_EQ(response.status, 413);
    EXPECT_EQ(response.body, "length limit exceeded");
  }
}

TEST_F(RobustnessTest, NoContentAnswerCarriesNoLength) {
  ASSERT_EQ(server.json("POST", "/api/sites", R"({"domain":"gone.example"})").status, 201);
  HttpConnection connection(server.port());
  auto deleted = connection.exchange("DELETE", "/api/sites/gone.example", testing::bearer());
  EXPECT_EQ(deleted.status, 204);
  EXPECT_FALSE(deleted.header("content-length"));
  EXPECT_FALSE(deleted.header("transfer-encoding"));
  // The connection stays usable: the answer's end was clear without a length.
  EXPECT_EQ(connection.exchange("GET", "/api/status", testing::bearer()).status, 200);
}

// More idle connections than the cap: the ones that waited longest give way, and a new client is
// answered at once.
TEST(ConnectionCap, IdleConnectionsGiveWayToANewClient) {
  TestServer server{testing::settings_with_token(), {}, ServerOptions{.max_connections = 8}};
  // A keep-alive connection that has been answered waits for its next head: idle as well.
  HttpConnection kept(server.port());
  ASSERT_EQ(kept.exchange("GET", "/nope").status, 404);
  std::vector<std::unique_ptr<HttpConnection>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<HttpConnection>(server.port()));

  auto answered = server.request("GET", "/api/status");
  EXPECT_EQ(answered.status, 200);
  // The answer reaches `kept` a moment before the server counts it as waiting again; under load
  // every connection above can arrive within that moment, leaving `kept` the newest waiting one.
  // Newer connections then make room by closing it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!kept.closed_now() && idle.size() < 400 && std::chrono::steady_clock::now() < deadline)
    idle.push_back(std::make_unique<HttpConnection>(server.port()));
  EXPECT_TRUE(kept.wait_closed());
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(idle[i]->wait_closed()) << i;
  EXPECT_EQ(idle.back()->exchange("GET", "/nope").status, 404);
}

TEST(ConnectionCap, WhenEveryConnectionIsBusyANewOneIsRefusedAtOnce) {
  std::promise<void> release, entered;
  std::shared_future<void> released = release.get_future().share();
  TestServer server{testing::settings_with_token(),
                    [&](const core::AppState&) {
                      Router router;
                      router.add("GET", "/slow", Access::Open, [&](Request&) {
                        entered.set_value();
                        released.wait();
                        return Response::text(200, "done");
                      });
                      return router;
                    },
                    ServerOptions{.max_connections = 1}};
  HttpConnection stuck(server.port());
  stuck.send(raw_request("GET", "/slow"));
  entered.get_future().wait();

  HttpConnection refused(server.port());
  refused.send(raw_request("GET", "/nope"));
  EXPECT_TRUE(refused.wait_closed());

  release.set_value();
  EXPECT_EQ(stuck.read_response().body, "done");
  stuck.close();
  // The slot is free again once the stuck connection has gone.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (status != 404 && std::chrono::steady_clock::now() < deadline) {
    try {
      status = testing::http_request(server.port(), "GET", "/nope").status;
    } catch (const std::runtime_error&) {
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(status, 404);
}

TEST(OpenFileLimit, IsRaisedToTheHardLimit) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  if (before.rlim_max == RLIM_INFINITY || before.rlim_max < 256)
    GTEST_SKIP() << "no finite hard limit to raise to";
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  auto server = Server::bind("127.0.0.1:0");
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(raise_open_file_limit(), before.rlim_max);
}

}  // namespace
}  // namespace kestrune::api
