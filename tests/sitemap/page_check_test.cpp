#include "sitemap/page_check.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "core/error.hpp"
#include "support/fake_server.hpp"
#include "support/test_clients.hpp"

namespace kestrune::sitemap {
namespace {

using support::FakeRequest;
using support::FakeResponse;
using support::FakeServer;
using Codes = std::vector<std::string>;

// Two zero-length delays; with them the retry test expects three attempts in all, with no waiting.
const RetryDelays k_no_wait{{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}};

std::string page(const std::string& head) {
  return "<html><head>" + head + "</head><body>hi</body></html>";
}

// Header values split on commas and match without regard to case, with none counting as noindex;
// 'googlebot: noindex' counts but 'noindex:googlebot' does not. Robots and googlebot meta names
// count, while other or padded names do not, and a meta tag after the head is ignored. A noindex
// in either source wins over index in the other.
TEST(HasNoindex, HeaderOrRobotsMetaInTheHead) {
  const struct {
    std::string body;
    std::optional<std::string> header;
    bool noindex;
  } cases[] = {
      {"", "NoIndex,nofollow", true},
      {"", "none", true},
      {"", "noindex:googlebot", false},
      {"", "googlebot: noindex", true},  // a piece anywhere counts
      {page(R"(<meta name="GoogleBot" content="noindex">)"), std::nullopt, true},
      {page(R"(<META NAME=robots CONTENT="NOINDEX, follow">)"), std::nullopt, true},
      {page(R"(<meta name=" robots" content="noindex">)"), std::nullopt, false},
      {page(R"(<meta name="bingbot" content="noindex">)"), std::nullopt, false},
      {page("") + R"(<meta name="robots" content="noindex">)", std::nullopt, false},  // after head
      {R"(<HEAD><meta name="robots" content="none"></HEAD>)", std::nullopt, true},  // no exact end
      {page(R"(<meta name="robots" content="noindex">)"), "index", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_noindex(c.body, c.header), c.noindex)
        << c.body << " / " << c.header.value_or("-");
  }
}

// The rel attribute is a token list matched without regard to case, and href is trimmed and
// resolved against the final URL, so 'other' under /dir/page/ lands inside that directory. Only
// the first canonical link counts: one without href yields nothing even when a later one has it,
// and an href that does not parse yields nothing.
TEST(CanonicalHref, FirstCanonicalLinkResolvedAgainstTheFinalUrl) {
  const auto base = *core::Url::parse("https://a.test/dir/page/");
  const struct {
    std::string head;
    std::optional<std::string> canonical;
  } cases[] = {
      {R"(<link rel="Canonical Alternate" href="  /dir/page ">)", "https://a.test/dir/page"},
      {R"(<link rel="canonical" href="other">)", "https://a.test/dir/page/other"},
      {R"(<link rel="canonical"><link rel="canonical" href="/x">)", std::nullopt},
      {R"(<link rel="stylesheet" href="/s.css"><link rel=canonical href=/x>)", "https://a.test/x"},
      {R"(<link rel="canonical" href="https://[bad">)", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(canonical_href(page(c.head), base), c.canonical) << c.head;
  }
}

class PageCheckTest : public ::testing::Test {
 protected:
  // Resolving the two site hosts to loopback lets real-looking URLs reach the fake server; the
  // fetcher wraps core::fetch_page over that client, and check() fixes the domain, a lastmod and
  // the zero delays.
  PageCheckTest()
      : m_client(support::loopback_check_client(
            {{"example.com", "127.0.0.1"}, {"www.example.com", "127.0.0.1"}})) {
    m_fetcher = [this](std::string_view url) { return core::fetch_page(*m_client, url); };
  }

  std::string url(const std::string& path, const std::string& host = "example.com") const {
    return "http://" + host + ":" + std::to_string(m_server.port()) + path;
  }
  PageCheck check(const std::string& u, bool fetch = true, const RobotsRules& robots = {}) {
    return check_sitemap_page(u, "example.com", std::string("2026-01-01"), robots, fetch, m_fetcher,
                              k_no_wait);
  }

  FakeServer m_server;
  std::shared_ptr<core::HttpClient> m_client;
  PageFetcher m_fetcher;
};

TEST_F(PageCheckTest, IssueCodesAgainstAFakeSite) {
  m_server.on("/ok", FakeResponse{200, page(""), "text/html"});
  m_server.on("/gone", FakeResponse{404, "gone", "text/html"});
  m_server.on("/to-gone", FakeResponse::redirect("/gone"));
  m_server.on("/to-ok", FakeResponse::redirect("/ok", 301));
  m_server.on("/header", FakeResponse{200, page(""), "text/html", {{"X-Robots-Tag", "NoIndex"}}});
  m_server.on("/meta",
              FakeResponse{200, page(R"(<meta name=robots content=noindex>)"), "text/html"});
  m_server.on("/canon", FakeResponse{200, page(R"(<link rel=canonical href="/ok">)"), "text/html"});
  m_server.on("/self/",
              FakeResponse{200, page(R"(<link rel=canonical href=" /self ">)"), "text/html"});
  m_server.on("/both", FakeResponse{200,
                                    page(R"(<meta name=robots content=none>)"
                                         R"(<link rel=canonical href="/ok">)"),
                                    "text/html"});
  RobotsRules robots;
  // The single rule covers /ok, so every URL whose own path is /ok reports robots_blocked.
  robots.rules = {{false, "/ok"}};

  // A host other than the domain or its www form (a subdomain, an IP even on the same server, an
  // unresolved name) is off_site and is never fetched; a relative URL is invalid_url. With
  // fetching off, robots_blocked is still reported but no status is set. A redirect adds
  // 'redirect' and sets final_url, and a canonical pointing elsewhere adds canonical_elsewhere,
  // while '/self' for '/self/' does not. An ftp URL passes the site test but fails to fetch.
  const struct {
    std::string url;
    bool fetch;
    Codes issues;
    std::optional<std::uint16_t> status;
    std::optional<std::string> final_url;
    std::optional<std::string> canonical;
    bool checked;
  } cases[] = {
      {"/relative/page", true, {"invalid_url"}, std::nullopt, std::nullopt, std::nullopt, false},
      {url("/ok", "blog.example.com"), true, {"off_site"}, {}, {}, {}, false},
      {"http://127.0.0.1:" + std::to_string(m_server.port()) + "/ok",
       true,
       {"off_site"},
       {},
       {},
       {},
       false},
      {url("/ok"), true, {"robots_blocked"}, 200, {}, {}, true},
      {url("/ok", "WWW.EXAMPLE.COM"), true, {"robots_blocked"}, 200, {}, {}, true},
      {url("/ok"), false, {"robots_blocked"}, {}, {}, {}, false},
      {url("/gone"), false, {}, {}, {}, {}, false},
      {url("/gone"), true, {"http_404"}, 404, {}, {}, true},
      {url("/to-gone"), true, {"redirect", "http_404"}, 404, url("/gone"), {}, true},
      // The robots test reads the sitemap URL's path, not the final one.
      {url("/to-ok"), true, {"redirect"}, 200, url("/ok"), {}, true},
      {url("/header"), true, {"noindex"}, 200, {}, {}, true},
      {url("/meta"), true, {"noindex"}, 200, {}, {}, true},
      {url("/canon"), true, {"canonical_elsewhere"}, 200, {}, url("/ok"), true},
      {url("/self/"), true, {}, 200, {}, url("/self"), true},
      {url("/both"), true, {"noindex", "canonical_elsewhere"}, 200, {}, url("/ok"), true},
      {url("/x", "missing.example.com"), true, {"off_site"}, {}, {}, {}, false},
      {"ftp://example.com/file", true, {"fetch_failed"}, {}, {}, {}, true},
  };
  for (const auto& c : cases) {
    const PageCheck r = check(c.url, c.fetch, robots);
    EXPECT_EQ(r.issues, c.issues) << c.url;
    EXPECT_EQ(r.status, c.status) << c.url;
    EXPECT_EQ(r.final_url, c.final_url) << c.url;
    EXPECT_EQ(r.canonical, c.canonical) << c.url;
    EXPECT_EQ(r.checked, c.checked) << c.url;
    EXPECT_EQ(r.url, c.url);
    EXPECT_EQ(r.lastmod, "2026-01-01");
  }
}

// The flaky handler answers 503 twice and then 200, so three calls end with no issues. A constant
// 503 is tried three times and kept as http_503, while 418 is final at once. A fetcher that throws
// every time is also called three times and yields fetch_failed with no status.
TEST_F(PageCheckTest, RetriesFailuresAndServerErrorsTwice) {
  std::atomic<int> calls{0};
  m_server.on("/flaky", [&](const FakeRequest&) {
    return ++calls <= 2 ? FakeResponse{503, "busy"} : FakeResponse{200, page(""), "text/html"};
  });
  m_server.on("/down", FakeResponse{503, "busy"});
  m_server.on("/teapot", FakeResponse{418, "no"});

  const PageCheck flaky = check(url("/flaky"));
  EXPECT_EQ(flaky.status, 200);
  EXPECT_EQ(flaky.issues, Codes{});
  EXPECT_EQ(calls.load(), 3);

  const PageCheck down = check(url("/down"));
  EXPECT_EQ(down.status, 503);
  EXPECT_EQ(down.issues, Codes{"http_503"});
  EXPECT_EQ(m_server.requests_to("/down").size(), 3u);

  // An answer below 500 is final at once.
  EXPECT_EQ(check(url("/teapot")).issues, Codes{"http_418"});
  EXPECT_EQ(m_server.requests_to("/teapot").size(), 1u);

  // A fetch that fails every time is tried three times too.
  int attempts = 0;
  const PageFetcher failing = [&](std::string_view) -> core::FetchedPage {
    ++attempts;
    throw core::AppError::invalid("x is not a public address");
  };
  const auto failed =
      check_sitemap_page(url("/any"), "example.com", std::nullopt, {}, true, failing, k_no_wait);
  EXPECT_EQ(failed.issues, Codes{"fetch_failed"});
  EXPECT_EQ(failed.status, std::nullopt);
  EXPECT_EQ(attempts, 3);
}

}  // namespace
}  // namespace kestrune::sitemap
