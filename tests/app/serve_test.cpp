// The `serve` command: token rule, schedule flag, bind before the job loop, the listening event.
#include "app/serve.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

#include "app/open_state.hpp"
#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace kestrune::app {
namespace {

using testing::bearer;

// The occupant binds port 0 so the system picks a free port, and it stays in scope through
// run_serve, so serve's own bind on that port must throw EADDRINUSE. Two things show that nothing
// ran: no listening line was logged, and the expired OAuth state is still there.
TEST(Serve, BusyPortFailsBeforeAnyJobRuns) {
  testing::TempDir dir;
  auto db = dir.file("seo.sqlite");
  {
    auto state = open_state(core::Settings{}, db);
    auto conn = state.db->acquire();
    // A created_at of 0 makes this state expired from the start, so the row count at the end is
    // the only sign of whether a job tick ran.
    conn->exec("INSERT INTO oauth_states (state, created_at) VALUES ('expired', 0)");
  }
  auto occupant = api::Server::bind("127.0.0.1:0");
  cli::ServeOptions options;
  options.listen = "127.0.0.1:" + std::to_string(occupant->port());
  options.api_token = "0123456789abcdef";
  ::testing::internal::CaptureStderr();
  try {
    run_serve(core::Settings{}, db, options);
    // Reaching this line means run_serve returned instead of throwing, which is a failure here.
    ADD_FAILURE() << "serve on a busy port returned";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EADDRINUSE) << e.what();
  }
  auto log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log.find("kestrune listening"), std::string::npos) << log;
  // The job loop's first tick would have removed the expired state at once.
  auto state = open_state(core::Settings{}, db);
  auto conn = state.db->acquire();
  auto st = conn->prepare("SELECT COUNT(*) FROM oauth_states");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 1);
}

// Each case gets a fresh database. A token that is missing or under 16 bytes logs the warning and
// leaves /api/status at 404. A token of 16 bytes or more answers 200. The padded case is 18 bytes
// and is also sent padded, so the blanks count toward the length.
TEST(Serve, TokenRuleScheduleFlagAndListeningEvent) {
  struct {
    std::optional<std::string> token;
    bool no_schedule;
    int status_code;
    bool warned;
  } cases[] = {
      {std::nullopt, false, 404, true},
      {"0123456789abcde", false, 404, true},      // 15 bytes
      {"0123456789abcdef", true, 200, false},     // 16 bytes
      {" 0123456789abcdef ", false, 200, false},  // used as given, blanks included
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token.value_or("none"));
    testing::TempDir dir;
    auto db = dir.file("seo.sqlite");
    cli::ServeOptions options;
    options.listen = "127.0.0.1:0";
    options.api_token = c.token;
    options.no_schedule = c.no_schedule;
    ::testing::internal::CaptureStderr();
    auto serve = start_serve(core::Settings{}, db, options);
    auto log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        log.find("SEO_API_TOKEN missing or shorter than 16 chars: the admin API is disabled") !=
            std::string::npos,
        c.warned)
        << log;
    auto listening = log.find("kestrune listening");
    ASSERT_NE(listening, std::string::npos) << log;
    auto line = log.substr(listening, log.find('\n', listening) - listening);
    EXPECT_NE(line.find("127.0.0.1:0"), std::string::npos) << line;
    EXPECT_NE(line.find(db), std::string::npos) << line;
    EXPECT_EQ(serve.state.settings->schedule, !c.no_schedule);

    // Without a token, an empty bearer is sent, and it must be refused along with the rest.
    auto response = testing::http_request(serve.server->port(), "GET", "/api/status",
                                          bearer(c.token.value_or("")));
    EXPECT_EQ(response.status, c.status_code) << response.body;
    // Only the 200 body is checked, since it echoes the schedule flag that the options set.
    if (c.status_code == 200) {
      EXPECT_NE(response.body.find(c.no_schedule ? R"("schedule":false)" : R"("schedule":true)"),
                std::string::npos);
    }
  }
}

// IPv6 is written in its compressed form. Rejected inputs: host names, a missing port, unbracketed
// IPv6, IPv4 in brackets, and ports above 65535.
TEST(Serve, ListenAddressText) {
  EXPECT_EQ(api::listen_address_text("127.0.0.1:8091"), "127.0.0.1:8091");
  EXPECT_EQ(api::listen_address_text("[::1]:0"), "[::1]:0");
  EXPECT_EQ(api::listen_address_text("[0:0:0:0:0:0:0:1]:80"), "[::1]:80");
  for (auto bad : {"localhost:8091", "127.0.0.1", "::1:80", "[127.0.0.1]:80", "1.2.3.4:65536"})
    EXPECT_THROW(api::listen_address_text(bad), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace kestrune::app
