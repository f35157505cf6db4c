// Routes that wait on outside servers run apart from the rest: while dozens of reports wait on a
// site that never answers, the status and a database-only route still answer, and the reports get
// their usual answer once the site goes away.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/build_router.hpp"
#include "core/threads.hpp"
#include "support/log_lines.hpp"
#include "support/refused_threads.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::HttpConnection;
using testing::HttpResponse;
using testing::TestServer;

TEST(OutboundRoutes, LocalRoutesAnswerWhileReportsWaitOnAStalledSite) {
  constexpr std::size_t k_waiting = 40;  // more than the workers of the local routes
  TestServer server{testing::settings_with_token(), [](const core::AppState& state) {
                      core::AppState copy = state;
                      copy.http = support::tls_general_client(std::chrono::seconds(60));
                      return app::build_router(copy);
                    }};
  std::vector<HttpResponse> scans;
  std::vector<std::jthread> clients;
  support::HoldingListener site;  // released (destroyed) before the clients are joined
  const std::string domain = "127.0.0.1:" + std::to_string(site.port());
  auto headers = testing::bearer();
  headers.emplace_back("Content-Type", "application/json");
  clients = testing::send_together(
      server.port(), k_waiting, "POST", "/api/opportunities/scan", headers,
      [&](std::size_t) { return R"({"domain":")" + domain + R"("})"; }, std::chrono::seconds(90),
      scans);
  // Each scan asks for the home page and /llms.txt at once: two held connections per scan.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (site.held() < 2 * k_waiting && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(site.held(), 2 * k_waiting) << "not every scan reached the stalled site";

  for (const char* path : {"/api/status", "/api/sites"}) {
    SCOPED_TRACE(path);
    try {
      HttpConnection connection(server.port(), std::chrono::seconds(3));
      EXPECT_EQ(connection.exchange("GET", path, testing::bearer()).status, 200);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "no answer while the scans wait: " << e.what();
    }
  }

  site.release();
  clients.clear();  // joins: every scan has its answer
  const std::string refusal =
      nlohmann::json({{"error", "Could not connect to " + domain + ": Couldn't connect to server"}})
          .dump();
  for (std::size_t i = 0; i < k_waiting; ++i) {
    EXPECT_EQ(scans[i].status, 422) << i << " " << scans[i].body;
    EXPECT_EQ(scans[i].body, refusal) << i;
  }
}

TEST(OutboundRoutes, ARouteWithNoThreadToServeItIsAnsweredWith503) {
  TestServer server;
  auto headers = testing::bearer();
  headers.emplace_back("Content-Type", "application/json");
  // A site that refuses connections: served, the scan answers at once.
  const std::string domain = "127.0.0.1:" + std::to_string(support::closed_port());
  const std::string body = R"({"domain":")" + domain + R"("})";
  ::testing::internal::CaptureStderr();
  {
    core::ScopedThreadMaker refusing(testing::refusing_after(0));
    HttpConnection connection(server.port());
    const auto r = connection.exchange("POST", "/api/opportunities/scan", headers, body);
    const std::string refusal = testing::no_thread_refusal();
    EXPECT_EQ(r.status, 503);
    EXPECT_EQ(r.header("Retry-After"), "30");
    EXPECT_EQ(r.body, nlohmann::json({{"error", refusal}}).dump());
    // The connection stays usable, and a database-only route still answers.
    EXPECT_EQ(connection.exchange("GET", "/api/status", testing::bearer()).status, 200);
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(testing::logged(log, "WARN", {"seo limit reached", "cannot start a thread"})) << log;
  EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
  // With threads to be had again, the same request is served.
  const auto served = server.json("POST", "/api/opportunities/scan", body);
  EXPECT_EQ(served.status, 422) << served.body;
}

}  // namespace
}  // namespace kestrune::api
