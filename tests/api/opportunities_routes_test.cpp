// POST /api/opportunities/scan over loopback: the report of a TLS fake, the two failures of the
// scan as 422 answers, and the body reader's refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "app/build_router.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::ordered_json;
using support::FakeResponse;
using support::FakeServer;
using testing::TestServer;

class ScanRouteTest : public ::testing::Test {
 protected:
  ScanRouteTest() {
    // The home page carries markup and an HSTS header for the scan to read. /llms.txt exists,
    // which the report shows as has_llms_txt true.
    site.on("/", FakeResponse{200,
                              "<meta name=\"viewport\"> js.driftt.com <video>",
                              "text/html",
                              {{"Strict-Transport-Security", "max-age=60"}}});
    site.on("/llms.txt", FakeResponse{200, "# Acme"});
  }
  // Host and port with no scheme. The report's domain member must equal this.
  std::string domain() const { return "127.0.0.1:" + std::to_string(site.port()); }

  FakeServer site{FakeServer::Scheme::Https};
  // The router is built over a copy of the state whose outbound http client is replaced, so the
  // scan can reach the HTTPS fake.
  TestServer server{testing::settings_with_token(), [](const core::AppState& state) {
                      core::AppState copy = state;
                      copy.http = support::tls_general_client();
                      return app::build_router(copy);
                    }};
};

TEST_F(ScanRouteTest, AnswersTheScanReport) {
  // Two body forms give the same report. One is an object with a full URL, trailing slash and an
  // unknown member. The other is a one-element array, read as the struct's only field. Either way
  // the domain comes back as bare host:port.
  for (const std::string& body :
       {R"({"domain":"https://)" + domain() + R"(/","note":1})", R"([")" + domain() + R"("])"}) {
    const auto r = server.json("POST", "/api/opportunities/scan", body);
    ASSERT_EQ(r.status, 200) << body << r.body;
    const auto report = ordered_json::parse(r.body);
    EXPECT_EQ(report["domain"], domain());
    EXPECT_EQ(report["pillars"]["sovereign_stack"]["total_monthly_saas_tax"], 500);
    EXPECT_EQ(report["pillars"]["geo_presence"]["has_llms_txt"], true);
    EXPECT_EQ(report["primary_offer"]["title"], "Drovamir");
    EXPECT_NE(r.body.find(R"(\n\nWe recently audited )" + domain()), std::string::npos);
    EXPECT_NE(r.body.find("\u20ac18,000"), std::string::npos);  // written as UTF-8
  }
}

TEST_F(ScanRouteTest, ScanFailuresAreAnswered422) {
  // A port that refuses connections, so the scan fails at connect time.
  const std::string closed = "127.0.0.1:" + std::to_string(support::closed_port());
  // A scheme alone, blanks, and slashes all leave an empty host and share one message.
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"domain":"https://"})", "Domain name cannot be empty"},
      {R"({"domain":"   "})", "Domain name cannot be empty"},
      {R"({"domain":"///"})", "Domain name cannot be empty"},
      {R"({"domain":")" + closed + R"("})",
       "Could not connect to " + closed + ": Couldn't connect to server"},
  };
  for (const auto& c : cases) {
    const auto r = server.json("POST", "/api/opportunities/scan", c.body);
    EXPECT_EQ(r.status, 422) << c.body;
    EXPECT_EQ(r.body, ordered_json({{"error", c.error}}).dump()) << c.body;
  }
}

TEST_F(ScanRouteTest, BodyRefusals) {
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  // Bodies that parse but do not match the request type get 422 with the reader's text. Text that
  // is not JSON gets 400.
  const struct {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"{}", 422, prefix + "missing field `domain` at line 1 column 2"},
      {R"({"domain":null})", 422,
       prefix + "domain: invalid type: null, expected a string at line 1 column 14"},
      {"[]", 422,
       prefix + "invalid length 0, expected struct ScanRequest with 1 element at line 1 column 2"},
      {"{", 400, ""},
  };
  for (const auto& c : cases) {
    const auto r = server.json("POST", "/api/opportunities/scan", c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
  }
  // With no JSON content type the body is refused with 415 before it is read.
  EXPECT_EQ(server.request("POST", "/api/opportunities/scan", R"({"domain":"a"})").status, 415);
  // A wrong token gets 401 even though the body is not JSON, so authentication comes before the
  // body.
  const auto wrong = server.request("POST", "/api/opportunities/scan", "{",
                                    {{"authorization", "Bearer nope-nope-nope-nope"}});
  EXPECT_EQ(wrong.status, 401);
  // None of the refused requests reached the fake site.
  EXPECT_EQ(site.request_count(), 0u);
  // Default settings (no token) leave the scan route unrouted, hence 404.
  TestServer disabled{core::Settings{}};
  EXPECT_EQ(disabled.request("POST", "/api/opportunities/scan", "{").status, 404);
}

}  // namespace
}  // namespace kestrune::api
