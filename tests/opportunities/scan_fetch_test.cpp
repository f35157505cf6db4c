// The scan's requests against fakes on 127.0.0.1: over TLS (a client that trusts the test
// certificate), the plain-http fallback, and the two failures.
#include <gtest/gtest.h>

#include <string>

#include "core/error.hpp"
#include "core/fetch.hpp"
#include "opportunities/scan.hpp"
#include "support/errors.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/test_clients.hpp"

namespace kestrune::opportunities {
namespace {

using support::app_error_of;
using support::FakeResponse;
using support::FakeServer;

// Host and port of the fake, the form scan_prospect accepts as a domain.
std::string domain_of(const FakeServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

TEST(ScanProspect, ReadsTheHttpsAnswerAndTheLlmsProbe) {
  FakeServer server(FakeServer::Scheme::Https);
  server.on("/", FakeResponse{200,
                              "<meta name=\"viewport\"><nav aria-label=x>",
                              "text/html",
                              {{"Server", "Apache/2.4.62 (Debian)"},
                               {"Strict-Transport-Security", "max-age=0"}}});
  // A 204 with an empty body counts as a present llms.txt.
  server.on("/llms.txt", FakeResponse{204, ""});
  const ScanReport r =
      scan_prospect(*support::tls_general_client(), "  http://https://" + domain_of(server) + "//");
  EXPECT_EQ(r.domain, domain_of(server));
  // 75 comes from the viewport tag plus the aria attribute.
  EXPECT_EQ(r.pillars.design_conversion.score, 75u);
  // The Server header of the HTTPS answer is named in the stack issues. The HSTS header counts as
  // a strength even with max-age=0.
  EXPECT_EQ(r.pillars.sovereign_stack.issues.at(0),
            "Server header exposes legacy web stack (Apache/2.4.62 (Debian))");
  EXPECT_EQ(r.pillars.sovereign_stack.strengths.back(), "HSTS hardened transport layer active");
  EXPECT_TRUE(r.pillars.geo_presence.has_llms_txt);
  // One request to / only: an answer over HTTPS means no plain-HTTP attempt.
  EXPECT_EQ(server.requests_to("/").size(), 1u);
}

TEST(ScanProspect, AnErrorStatusIsAnalysedNotRetried) {
  FakeServer server(FakeServer::Scheme::Https);
  server.on(
      "/",
      FakeResponse{
          503, "<meta name=\"viewport\"><b role=x>", "text/html", {{"Server", "bad\x01value"}}});
  server.on("/llms.txt", FakeResponse{404, "missing"});
  const ScanReport r = scan_prospect(*support::tls_general_client(), domain_of(server));
  // The 503 page is still analysed. Viewport and aria give 75, and the non-200 status takes 40
  // off, leaving 35.
  EXPECT_EQ(r.pillars.design_conversion.score, 35u);
  EXPECT_EQ(r.pillars.design_conversion.issues.back(),
            "Server returned non-200 HTTP status during scan");
  EXPECT_FALSE(r.pillars.geo_presence.has_llms_txt);
  // A server header with a control character counts as absent.
  for (const auto& s : r.pillars.sovereign_stack.strengths)
    EXPECT_EQ(s.find("Edge"), std::string::npos);
  // The error status is not retried over either scheme.
  EXPECT_EQ(server.requests_to("/").size(), 1u);
}

TEST(ScanProspect, FallsBackToPlainHttpWhenHttpsGetsNoAnswer) {
  // A plain fake: the TLS handshakes fail, the http request is answered.
  FakeServer server;
  server.on("/", FakeResponse{200,
                              "og:title og:image",
                              "text/html",
                              {{"Strict-Transport-Security", "max-age=1"}, {"Server", "edge"}}});
  server.on("/llms.txt", FakeResponse{200, "x"});
  const ScanReport r = scan_prospect(*core::HttpClient::general(), domain_of(server));
  // Open Graph tags add 30 to the GEO base of 40, showing that the page read over HTTP was
  // analysed.
  EXPECT_EQ(r.pillars.geo_presence.score, 70u);       // the http page was read
  EXPECT_FALSE(r.pillars.geo_presence.has_llms_txt);  // the probe is not repeated over http
  // An HSTS header that arrived over plain HTTP is not credited.
  EXPECT_EQ(r.pillars.sovereign_stack.issues.back(),
            "Missing Strict-Transport-Security (HSTS) header");
  EXPECT_EQ(r.pillars.sovereign_stack.strengths.at(0), "Edge reverse proxy detected (edge)");
  EXPECT_TRUE(server.requests_to("/llms.txt").empty());
}

TEST(ScanProspect, RefusesAnEmptyDomainAndReportsNoConnection) {
  // Each input is empty once scheme, whitespace and slashes are stripped, so the scan refuses it
  // before any request.
  for (const char* blank : {"https://", "   ", "///", ""}) {
    const core::AppError e =
        app_error_of([&] { scan_prospect(*core::HttpClient::general(), blank); });
    EXPECT_EQ(e.kind(), core::AppError::Kind::Invalid) << blank;
    EXPECT_EQ(e.text(), "Domain name cannot be empty") << blank;
  }
  // Nothing listens on this port, so both the HTTPS and the HTTP attempts fail. The error carries
  // the domain and the client's message.
  const std::string domain = "127.0.0.1:" + std::to_string(support::closed_port());
  const core::AppError e =
      app_error_of([&] { scan_prospect(*core::HttpClient::general(), domain); });
  EXPECT_EQ(e.kind(), core::AppError::Kind::Invalid);
  EXPECT_EQ(e.text(), "Could not connect to " + domain + ": Couldn't connect to server");
}

TEST(ScanProspect, ADomainCannotSmuggleHeaders) {
  FakeServer server;
  server.on("/", FakeResponse{200, "page"});
  // CR LF sequences in the domain try to add a header line to the request.
  const std::string domain = domain_of(server) + "/\r\nX-Injected: 1\r\nX: ";
  const core::AppError e =
      app_error_of([&] { scan_prospect(*core::HttpClient::general(), domain); });
  EXPECT_EQ(e.kind(), core::AppError::Kind::Invalid);
  // The scan fails as a connection error whose text starts with host and port, and no request that
  // reached the fake carries the extra header.
  EXPECT_EQ(e.text().rfind("Could not connect to " + domain_of(server), 0), 0u) << e.text();
  for (const auto& r : server.requests()) EXPECT_EQ(r.header("x-injected"), nullptr);
}

// A home page that answers and then breaks off inside its body is still an answer: the scan keeps
// its status and headers, reads an empty page text (never the part received) and goes on.
TEST(ScanProspect, AHomePageCutInsideItsBodyIsAnalysedWithAnEmptyText) {
  // The first case keeps a 200 status but stops 989 bytes short of its declared length. The second
  // sends a 503 whose chunk header promises 0x400 bytes and then delivers only seven.
  const struct {
    std::string name;
    std::string answer;
    bool status_ok;
  } cases[] = {
      {"200, 1000 bytes declared, 11 sent",
       "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nServer: edge\r\n\r\n<video>og:ti", true},
      {"503, chunked, cut inside a chunk",
       "HTTP/1.1 503 Busy\r\nTransfer-Encoding: chunked\r\nServer: edge\r\n\r\n"
       "400\r\n<video>",
       false},
  };
  for (const auto& c : cases) {
    // Over https the handshake fails (no answer at all), so the scan falls back to http.
    support::ScriptedServer server([&](support::ScriptedServer::Connection& conn) {
      // Only the home-page request is answered. The TLS handshake and any other request get no
      // reply.
      if (conn.head.starts_with("GET / ")) conn.send(c.answer);
    });
    const std::string domain = "127.0.0.1:" + std::to_string(server.port());
    const ScanReport r = scan_prospect(*core::HttpClient::general(), domain);
    EXPECT_EQ(r.domain, domain) << c.name;
    EXPECT_EQ(r.pillars.sovereign_stack.strengths.at(0), "Edge reverse proxy detected (edge)")
        << c.name;
    const auto& design = r.pillars.design_conversion;
    // Empty text gives the design base of 20. The 503 takes 40 off, and the score stops at 0.
    EXPECT_EQ(design.score, c.status_ok ? 20u : 0u) << c.name;
    EXPECT_EQ(design.issues.back() == "Server returned non-200 HTTP status during scan",
              !c.status_ok)
        << c.name;
    EXPECT_FALSE(r.pillars.ai_video.has_video_embed) << c.name << ": the part received is unread";
    // The llms probe is not made over HTTP.
    EXPECT_FALSE(r.pillars.geo_presence.has_llms_txt) << c.name;
  }
}

TEST(ScanProspect, TheHomePageIsReadUpToTheCap) {
  FakeServer server;
  // One MiB past the page cap, then a video tag. Reading stops at the cap, so the tag is never
  // seen, and the scan still finishes.
  server.on("/",
            FakeResponse{200, std::string(core::k_page_body_cap + 1024 * 1024, ' ') + "<video>"});
  const ScanReport r = scan_prospect(*core::HttpClient::general(), domain_of(server));
  EXPECT_FALSE(r.pillars.ai_video.has_video_embed);
}

}  // namespace
}  // namespace kestrune::opportunities
