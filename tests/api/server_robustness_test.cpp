// The listener under hostile or unlucky clients: it answers what it can, drops what it must, and
// keeps serving everybody else.
#include <gtest/gtest.h>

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
                      router.add("GET", "/slow", [this](Request&) {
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

}  // namespace
}  // namespace kestrune::api
