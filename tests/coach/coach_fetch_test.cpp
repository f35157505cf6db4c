// The coach's requests against fakes on 127.0.0.1: the audit over TLS (a client that trusts the
// test certificate), the order of the sitemap candidates, the protocols a candidate may use, the
// body cap, and a domain that answers nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "coach/audit.hpp"
#include "coach/coach_helpers.hpp"
#include "coach/sitemap.hpp"
#include "core/fetch.hpp"
#include "support/fake_server.hpp"
#include "support/sockets.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clients.hpp"

namespace kestrune::coach {
namespace {

using support::FakeResponse;
using support::FakeServer;
using Strings = std::vector<std::string>;

// The paths requested, in order, leaving out the home page and /llms.txt (fetched alongside).
Strings sitemap_paths(const FakeServer& server) {
  Strings out;
  for (const auto& r : server.requests()) {
    // The home page and llms file are fetched alongside the sitemap search, so leaving them out
    // makes the remaining order deterministic.
    if (r.path != "/" && r.path != "/llms.txt") out.push_back(r.path);
  }
  return out;
}

// Uses an HTTPS fake server on a local port and a client built to trust its test certificate.
// domain() is host:port with no scheme, which is the form coach_audit is given.
class CoachFetchTest : public ::testing::Test {
 protected:
  std::string domain() const { return "127.0.0.1:" + std::to_string(server.port()); }

  FakeServer server{FakeServer::Scheme::Https};
  std::shared_ptr<core::HttpClient> http = support::tls_general_client();
};

TEST_F(CoachFetchTest, AuditReadsTheHomePageLlmsFileAndSitemap) {
  server.on("/", FakeResponse{200,
                              "<title>Acme: invoices for freelancers</title>"
                              "<meta name=\"description\" content=\"Send invoices\">"
                              "<h1>Acme</h1><nav role=\"navigation\"></nav>"
                              "<script>\"https://schema.org\"</script><video></video>",
                              "text/html"});
  // A 200 answer counts as present even with an empty body.
  server.on("/llms.txt", FakeResponse{200, ""});  // an empty llms file is present
  // robots.txt points at a path that is not one of the usual sitemap places, so finding it proves
  // the directive is followed.
  server.on("/robots.txt", FakeResponse{200, "User-agent: *\nSitemap: " + server.url("/map.xml")});
  server.on("/map.xml",
            FakeResponse{200,
                         "<urlset><url><loc>" + server.url("/blog/a") +
                             "</loc><lastmod>2026-01-01"
                             "</lastmod></url><url><loc>" +
                             server.url("/docs/acme-growth-playbook") + "</loc></url></urlset>",
                         "application/xml"});

  // The input has a leading space, a scheme and trailing slashes plus a space. The report's domain
  // shows all of these stripped down to host:port.
  const AuditReport r = coach_audit(*http, " https://" + domain() + "// ", std::nullopt);
  EXPECT_EQ(r.domain, domain());
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{85, 98, 75, 75}));
  // 85+98+75+75 = 333 and 333/4 = 83.25. The result matches the mean rounded down, as does 43 from
  // 175/4 = 43.75 in the unreachable-domain test.
  EXPECT_EQ(r.overall_presence_score, 83u);
  EXPECT_EQ(r.sitemap_url, server.url("/map.xml"));
  EXPECT_EQ(r.sitemap_urls_count, 2u);
  // Clusters come from first path segments, as in the sitemap parser tests.
  EXPECT_EQ(r.topic_clusters, (Strings{"blog", "docs"}));
  EXPECT_EQ(r.published_pillars, (Strings{server.url("/docs/acme-growth-playbook")}));
  EXPECT_TRUE(r.critical_gaps.empty());
  // Requests carry the coach's own User-Agent.
  EXPECT_EQ(*server.requests_to("/").at(0).header("user-agent"), "kestrune/0.1");
}

// Error statuses count as no answer: the 404 body's h1 is ignored, and the 503 robots body's
// directive is not followed.
TEST_F(CoachFetchTest, FailedAnswersOnlyChangeTheFindings) {
  server.on("/", FakeResponse{404, "<h1>Not found</h1><div role=x>"});
  server.on("/llms.txt", FakeResponse{500, ""});
  server.on("/robots.txt", FakeResponse{503, "Sitemap: " + server.url("/never.xml")});
  const AuditReport r = coach_audit(*http, domain(), std::nullopt);
  // These are the same scores as for a domain that answers nothing.
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{40, 50, 60, 25}));
  EXPECT_EQ(r.critical_gaps.size(), 8u);
  EXPECT_TRUE(server.requests_to("/never.xml").empty());
}

// The order is the given URL, then the robots directives in file order, then /sitemap.xml and
// /sitemap_index.xml. A candidate is rejected for a non-2xx status even with a marker, for
// upper-case markers only, or for an HTML body.
TEST_F(CoachFetchTest, CandidatesAreTriedInOrderUntilOneLooksLikeASitemap) {
  server.on("/robots.txt", FakeResponse{200, "Sitemap: " + server.url("/d1.xml") +
                                                 "\nSitemap: " + server.url("/d2.xml") + "\n"});
  server.on("/given.xml", FakeResponse{404, "<urlset>"});
  server.on("/d1.xml", FakeResponse{200, "<URLSET><URL><LOC>x</LOC></URL></URLSET>"});
  server.on("/d2.xml", FakeResponse{200, "<html>a page</html>"});
  server.on("/sitemap.xml", FakeResponse{500, "<urlset>"});
  server.on("/sitemap_index.xml", FakeResponse{200, "<html>nothing here</html>"});

  const CoachSitemap none = discover_coach_sitemap(*http, domain(), server.url("/given.xml"));
  EXPECT_FALSE(none.found);
  // The directive count comes from robots.txt itself, whether or not any of its entries is
  // accepted.
  EXPECT_TRUE(none.has_directive);
  EXPECT_EQ(none.sitemap_url, std::nullopt);
  // robots.txt is fetched before the given URL, because the full candidate list needs its
  // directives.
  EXPECT_EQ(sitemap_paths(server), (Strings{"/robots.txt", "/given.xml", "/d1.xml", "/d2.xml",
                                            "/sitemap.xml", "/sitemap_index.xml"}));

  // The first accepted candidate ends the search, even without a URL in it.
  server.on("/d1.xml", FakeResponse{200, "<urlset></urlset>"});
  // With /d1.xml now accepted, the search stops there and /d2.xml is never fetched a second time.
  const CoachSitemap found = discover_coach_sitemap(*http, domain(), std::nullopt);
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.sitemap_url, server.url("/d1.xml"));
  EXPECT_TRUE(found.urls.empty());
  EXPECT_EQ(server.requests_to("/d2.xml").size(), 1u);  // only from the first search
}

// A sitemap given by URL, listed in robots.txt or reached through a redirect is read only over
// http or https.
TEST_F(CoachFetchTest, ASitemapIsReadOverHttpOrHttpsOnly) {
  // A local file that would be accepted as a sitemap if it could be read.
  testing::TempDir dir;
  const std::string file = dir.file("sitemap.xml");
  std::ofstream(file) << "<urlset><url><loc>https://example.com/secret/page</loc></url></urlset>";
  const std::string file_url = "file://" + file;
  // file: directives still set has_directive, although they are never fetched.
  server.on("/robots.txt", FakeResponse{200, "Sitemap: file:///etc/passwd\nSitemap: " + file_url});
  // Redirects to file: URLs are not followed, so these candidates fail.
  server.on("/sitemap.xml", FakeResponse::redirect(file_url));
  server.on("/sitemap_index.xml", FakeResponse::redirect("file:///etc/passwd", 301));

  const CoachSitemap s = discover_coach_sitemap(*http, domain(), file_url);
  EXPECT_FALSE(s.found);
  EXPECT_TRUE(s.urls.empty());
  EXPECT_TRUE(s.has_directive);
  EXPECT_EQ(sitemap_paths(server), (Strings{"/robots.txt", "/sitemap.xml", "/sitemap_index.xml"}));
}

// The path is kept with its trailing slash dropped, and robots.txt and both sitemap places are
// resolved under /blog rather than the host root.
TEST_F(CoachFetchTest, ADomainWithAPathKeepsItInEveryUrl) {
  server.on("/blog", FakeResponse{200, "<h1>Blog</h1>"});
  server.on("/blog/llms.txt", FakeResponse{200, "x"});
  const AuditReport r = coach_audit(*http, domain() + "/blog/", std::nullopt);
  EXPECT_EQ(r.domain, domain() + "/blog");
  // Eight gaps for an empty site minus two found items gives six.
  EXPECT_EQ(r.critical_gaps.size(), 6u);  // h1 and llms file found
  Strings paths;
  for (const auto& req : server.requests()) paths.push_back(req.path);
  // Sorting is needed because the llms file is fetched alongside the other requests in no fixed
  // order.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (Strings{"/blog", "/blog/llms.txt", "/blog/robots.txt", "/blog/sitemap.xml",
                            "/blog/sitemap_index.xml"}));
}

TEST_F(CoachFetchTest, TheHomePageIsReadUpToTheCap) {
  std::string page = "<title>A title long enough to count</title>";
  // Adding one MiB of spaces beyond core::k_page_body_cap puts the h1 well past the cap, while the
  // title sits at the start.
  page += std::string(core::k_page_body_cap + 1024 * 1024, ' ');
  page += "<h1>Beyond the cap</h1>";
  server.on("/", FakeResponse{200, page, "text/html"});
  const AuditReport r = coach_audit(*http, domain(), std::nullopt);
  EXPECT_EQ(scores(r)[2], 75u);  // the title was read
  EXPECT_EQ(scores(r)[1], 50u);  // the heading after the cap was not
}

// Answers whose bodies break off (1000 bytes declared, a few sent) are read as bodies that could
// not be read: the part received never counts, whatever it holds.
TEST_F(CoachFetchTest, ABodyThatBreaksOffIsNeverRead) {
  // This server declares 1000 bytes and sends only a few before closing. The fake server redirects
  // the home page and robots.txt to it, so the coach's client reads the cut bodies.
  support::ScriptedServer cut([&](support::ScriptedServer::Connection& c) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    if (c.head.starts_with("GET /home ")) c.send(head + "<h1>Acme</h1><nav role=x>");
    if (c.head.starts_with("GET /robots.txt ")) c.send(head + "Sitemap: " + server.url("/d.xml"));
    if (c.head.starts_with("GET /given.xml ")) c.send(head + "<urlset><url><loc>x</loc>");
  });
  server.on("/", FakeResponse::redirect(cut.url("/home")));
  server.on("/robots.txt", FakeResponse::redirect(cut.url("/robots.txt")));
  server.on("/d.xml", FakeResponse{200, "<urlset></urlset>"});
  server.on("/sitemap.xml", FakeResponse{200, "<urlset><url><loc>y</loc></url></urlset>"});

  // The given URL is cut off too, and the cut robots file's directive to /d.xml is never used. So
  // /sitemap.xml is the first accepted candidate.
  const AuditReport r = coach_audit(*http, domain(), cut.url("/given.xml"));
  EXPECT_EQ(r.sitemap_url, server.url("/sitemap.xml"));
  EXPECT_TRUE(server.requests_to("/d.xml").empty());
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{60, 40, 60, 25}))
      << "no directive, no heading, no ARIA hook";
}

// closed_port gives a port with nothing listening, so the home page, the llms file, robots.txt and
// the given sitemap all fail.
TEST(CoachAudit, AnUnreachableDomainStillGetsAReport) {
  const auto http = support::tls_general_client();
  const std::string domain = "127.0.0.1:" + std::to_string(support::closed_port());
  const AuditReport r = coach_audit(*http, domain, "http://" + domain + "/sitemap.xml");
  EXPECT_EQ(r.domain, domain);
  EXPECT_EQ(scores(r), (std::vector<std::uint32_t>{40, 50, 60, 25}));
  EXPECT_EQ(r.overall_presence_score, 43u);
}

}  // namespace
}  // namespace kestrune::coach
