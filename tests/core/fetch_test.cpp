#include "core/fetch.hpp"

#include <gtest/gtest.h>

#include <string>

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

// The scheme and host are lowercased, the default port 443 is dropped, and a bare host gains "/".
// A host of 1985 letters still fits within the length limit.
TEST(ParseHttpUrl, AcceptsTrimmedHttpUrls) {
  const struct {
    std::string input;
    std::string href;
  } cases[] = {
      {"https://example.com", "https://example.com/"},
      {"  \thttp://example.com/a?b=1#c \n", "http://example.com/a?b=1#c"},
      {"HTTPS://EXAMPLE.com:443/x", "https://example.com/x"},
      {"http://[::1]:8080/", "http://[::1]:8080/"},
      {"http://" + std::string(1985, 'a') + ".com/", "http://" + std::string(1985, 'a') + ".com/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_http_url(c.input).href(), c.href) << c.input;
  }
}

TEST(ParseHttpUrl, RefusesWithTheUntrimmedText) {
  // The 19-byte prefix plus 1981 bytes makes exactly 2000, the longest text accepted.
  const std::string long_url = "http://example.com/" + std::string(1981, 'p');  // 2000 bytes
  ASSERT_EQ(long_url.size(), 2000u);
  const struct {
    std::string input;
    std::string message;
  } cases[] = {
      {"", "invalid URL: "},
      {" not a url ", "invalid URL:  not a url "},
      {"http://", "invalid URL: http://"},
      {"//example.com/", "invalid URL: //example.com/"},
      {"ftp://example.com/", "not an http(s) URL: ftp://example.com/"},
      {"mailto:a@example.com", "not an http(s) URL: mailto:a@example.com"},
      {"file:///etc/passwd", "not an http(s) URL: file:///etc/passwd"},
      {long_url + "p", "not an http(s) URL: " + long_url + "p"},
      // Within the limit once trimmed, but the limit applies to the text as given.
      {long_url + " ", "not an http(s) URL: " + long_url + " "},
  };
  for (const auto& c : cases) {
    const AppError e = app_error_of([&] { parse_http_url(c.input); });
    EXPECT_EQ(e.kind(), AppError::Kind::Invalid) << c.input;
    EXPECT_EQ(e.text(), c.message) << c.input;
  }
  EXPECT_EQ(parse_http_url(long_url).href(), long_url);
}

// Loopback is caught in every spelling, and the message shows the normalized host: the IPv4-mapped
// form in hex, and "0x7f.1" as 127.0.0.1. A request count of zero shows the refusal happens before
// connecting.
TEST(FetchPage, StrictClientRefusesLoopbackBeforeAnyRequest) {
  FakeServer server;
  server.on("/", FakeResponse{200, "secret intranet page"});
  const auto client = HttpClient::link_check();
  const std::string port = std::to_string(server.port());
  const struct {
    std::string url;
    std::string message;
  } cases[] = {
      {server.url("/"), "127.0.0.1 is not a public address"},
      {"http://localhost:" + port + "/", "localhost is not a public address"},
      {"http://[::1]:" + port + "/", "[::1] is not a public address"},
      {"http://[::ffff:127.0.0.1]:" + port + "/", "[::ffff:7f00:1] is not a public address"},
      {"http://0x7f.1:" + port + "/", "127.0.0.1 is not a public address"},
  };
  for (const auto& c : cases) {
    const AppError e = app_error_of([&] { fetch_page(*client, c.url); });
    EXPECT_EQ(e.kind(), AppError::Kind::Invalid) << c.url;
    EXPECT_EQ(e.text(), c.message) << c.url;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

class FetchPageTest : public ::testing::Test {
 protected:
  // site.test maps to loopback and private.test to a private address. mixed.test has one public
  // and one private address. two.test lists an unused loopback address first.
  FetchPageTest()
      : m_client(support::loopback_check_client({{"site.test", "127.0.0.1"},
                                                 {"private.test", "10.0.0.5"},
                                                 {"mixed.test", "93.184.216.34,10.0.0.5"},
                                                 {"two.test", "127.0.0.2,127.0.0.1"}})) {}

  FetchedPage fetch(std::string_view url) { return fetch_page(*m_client, url); }
  AppError fetch_error(std::string_view url) {
    return app_error_of([&] { fetch_page(*m_client, url); });
  }

  FakeServer m_server;
  std::shared_ptr<HttpClient> m_client;
};

// A 404 comes back as a page, not an error. The invalid byte becomes U+FFFD, and the fragment
// stays in final_url.
TEST_F(FetchPageTest, ReturnsErrorPagesWithBodyAndRobotsHeader) {
  m_server.on(
      "/gone",
      FakeResponse{404, "gone \xff here", "text/html", {{"X-Robots-Tag", "noindex, nofollow"}}});
  const FetchedPage page = fetch(m_server.url("/gone#frag"));
  EXPECT_EQ(page.status, 404);
  EXPECT_EQ(page.redirects, 0);
  EXPECT_EQ(page.body, "gone \xEF\xBF\xBD here");
  EXPECT_EQ(page.x_robots_tag, "noindex, nofollow");
  EXPECT_EQ(page.final_url.href(), m_server.url("/gone#frag"));

  const auto requests = m_server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(*requests[0].header("accept"), "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5");
  EXPECT_EQ(*requests[0].header("user-agent"),
            "Mozilla/5.0 (compatible; kestrune/0.1; backlink check)");
}

// A non-ASCII byte in the header drops the whole value rather than keeping part of it.
TEST_F(FetchPageTest, RobotsHeaderThatIsNotVisibleAsciiIsDropped) {
  m_server.on("/page", FakeResponse{200, "ok", "text/html", {{"x-robots-tag", "noindex\xc3\xa9"}}});
  EXPECT_EQ(fetch(m_server.url("/page")).x_robots_tag, std::nullopt);
}

TEST_F(FetchPageTest, ConnectsToTheCheckedAddressWithoutLookingTheNameUpAgain) {
  // "site.test" exists only in the guard's table: the request can only succeed when curl
  // connects to the address the guard produced.
  m_server.on("/page", FakeResponse{200, "pinned"});
  const std::string url = "http://site.test:" + std::to_string(m_server.port()) + "/page";
  const FetchedPage page = fetch(url);
  EXPECT_EQ(page.body, "pinned");
  EXPECT_EQ(*m_server.requests()[0].header("host"), "site.test:" + std::to_string(m_server.port()));
}

TEST_F(FetchPageTest, TriesTheNextCheckedAddressWhenOneRefuses) {
  // Nothing listens on 127.0.0.2, so the connection there is refused.
  m_server.on("/page", FakeResponse{200, "second address"});
  const std::string url = "http://two.test:" + std::to_string(m_server.port()) + "/page";
  EXPECT_EQ(fetch(url).body, "second address");
}

// /r/N answers a redirect to the relative "N-1"; /r/0 is the page.
void serve_redirect_chain(FakeServer& server) {
  for (int n = 0; n <= 7; ++n) {
    server.on("/r/" + std::to_string(n),
              n == 0 ? FakeResponse{200, "end"} : FakeResponse::redirect(std::to_string(n - 1)));
  }
}

// Five hops plus the final page make six requests.
TEST_F(FetchPageTest, FollowsFiveRelativeRedirects) {
  serve_redirect_chain(m_server);
  const FetchedPage page = fetch(m_server.url("/r/5"));
  EXPECT_EQ(page.redirects, 5);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.body, "end");
  EXPECT_EQ(page.final_url.href(), m_server.url("/r/0"));
  EXPECT_EQ(m_server.request_count(), 6u);
}

// /r/6 through /r/1 are requested. The redirect from /r/1 would be the sixth, so it fails before
// /r/0 is requested.
TEST_F(FetchPageTest, SixthRedirectIsTooMany) {
  serve_redirect_chain(m_server);
  const AppError e = fetch_error(m_server.url("/r/6"));
  EXPECT_EQ(e.kind(), AppError::Kind::Invalid);
  EXPECT_EQ(e.text(), "too many redirects");
  EXPECT_EQ(m_server.request_count(), 6u);
  EXPECT_TRUE(m_server.requests_to("/r/0").empty());
}

// mixed.test is refused because one of its addresses is private. A name missing from the table
// fails at resolution. Each case costs only its /hop request.
TEST_F(FetchPageTest, RedirectToARefusedAddressStopsBeforeItsRequest) {
  const std::string port = std::to_string(m_server.port());
  const struct {
    std::string location;
    std::string message;
  } cases[] = {
      {"http://private.test:" + port + "/x", "private.test is not a public address"},
      {"http://10.0.0.1/", "10.0.0.1 is not a public address"},
      {"http://[fe80::1]/", "[fe80::1] is not a public address"},
      {"http://[::1]:" + port + "/x", "[::1] is not a public address"},
      {"http://mixed.test/", "mixed.test is not a public address"},
      {"http://unknown.test/", "cannot resolve unknown.test: not in the test table"},
  };
  for (const auto& c : cases) {
    m_server.on("/hop", FakeResponse::redirect(c.location, 301));
    const AppError e = fetch_error(m_server.url("/hop"));
    EXPECT_EQ(e.kind(), AppError::Kind::Invalid) << c.location;
    EXPECT_EQ(e.text(), c.message) << c.location;
  }
  EXPECT_EQ(m_server.request_count(), std::size(cases));  // only the /hop requests
}

// 302 and 304 without a usable Location are Upstream errors, and a non-ASCII Location counts as
// missing. A space in the host or a non-http scheme is Invalid.
TEST_F(FetchPageTest, UnusableRedirects) {
  const struct {
    FakeResponse answer;
    AppError::Kind kind;
    std::string text;
  } cases[] = {
      {FakeResponse{302, ""}, AppError::Kind::Upstream, "upstream 302: redirect without location"},
      {FakeResponse{304, ""}, AppError::Kind::Upstream, "upstream 304: redirect without location"},
      {FakeResponse::redirect("/caf\xc3\xa9"), AppError::Kind::Upstream,
       "upstream 302: redirect without location"},
      {FakeResponse::redirect("http://exa mple.com/"), AppError::Kind::Invalid, "bad redirect"},
      {FakeResponse::redirect("ftp://example.com/f"), AppError::Kind::Invalid,
       "not an http(s) URL: ftp://example.com/f"},
  };
  for (const auto& c : cases) {
    m_server.on("/hop", c.answer);
    const AppError e = fetch_error(m_server.url("/hop"));
    EXPECT_EQ(e.kind(), c.kind) << c.text;
    EXPECT_EQ(e.text(), c.text);
  }
}

TEST_F(FetchPageTest, OversizeBodyIsCutAtTheCap) {
  std::string big(10 * 1024 * 1024, 'a');
  // A distinct byte every 4096 bytes lets the prefix comparison catch reordered or skipped chunks.
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('b' + i % 20);
  m_server.on("/big", FakeResponse{200, big, "text/html"});
  const FetchedPage page = fetch(m_server.url("/big"));
  EXPECT_GE(page.body.size(), k_page_body_cap);
  // Reading stops after the chunk that crosses k_page_body_cap, so the body can overshoot the cap
  // by less than 256 KiB.
  EXPECT_LT(page.body.size(), k_page_body_cap + 256 * 1024);  // the crossing chunk, no more
  EXPECT_EQ(page.body, big.substr(0, page.body.size()));
}

// A refused connection is an Http error carrying the transport's message. The query string never
// reaches the debug text.
TEST_F(FetchPageTest, TransportFailuresAreHttpErrorsWithoutTheUrl) {
  const std::string url =
      "http://127.0.0.1:" + std::to_string(support::closed_port()) + "/p?key=SECRET";
  const AppError e = fetch_error(url);
  EXPECT_EQ(e.kind(), AppError::Kind::Http);
  EXPECT_EQ(e.text(), "http: Couldn't connect to server");
  EXPECT_EQ(e.debug().find("SECRET"), std::string::npos);
}

TEST_F(FetchPageTest, TimeOutIsAnHttpError) {
  // The listener accepts connections but never answers, so only the client's 200 ms limit ends the
  // request.
  support::SilentListener silent;
  const auto client = support::loopback_check_client({}, std::chrono::milliseconds(200));
  const std::string url = "http://127.0.0.1:" + std::to_string(silent.port()) + "/p?key=SECRET";
  const AppError e = app_error_of([&] { fetch_page(*client, url); });
  EXPECT_EQ(e.kind(), AppError::Kind::Http);
  EXPECT_EQ(e.text(), "http: Timeout was reached");
}

}  // namespace
}  // namespace kestrune::core
