// The per-site limits under simultaneous adds: requests released together at one below the limit
// leave exactly the limit's rows, and every other request gets the limit's refusal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/db_rows.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using testing::HttpResponse;
using testing::TestServer;

// Each case fills site 1 to one below its limit and sends 64 adds at once. It expects exactly one
// 201, a 422 with the limit's refusal for every other request, and a final row count equal to the
// limit. Passing means the limit check and the insert do not interleave across requests.
TEST(LimitRace, SimultaneousAddsAtOneBelowTheLimitStoreExactlyOne) {
  const struct {
    const char* name;
    std::string seed;  // fills site 1 to one below the limit
    std::string path;
    std::string body_prefix;  // followed by the request's number and `body_suffix`
    std::string body_suffix;
    std::string count_sql;
    std::string limit;
    std::string refusal;
  } cases[] = {
      {"directories",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 499) "
       "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, source, "
       "created_at) SELECT 'site:1:https://d' || i || '.io/', 1, 'D' || i, 'https://d' || i || "
       "'.io/', 'd' || i || '.io', 'other', 'unknown', 'unknown', 'custom', 0 FROM n",
       "/api/sites/example.com/backlinks", R"({"name":"New","url":"https://new)", R"(.io/"})",
       "SELECT COUNT(*) FROM directories WHERE site_id = 1", "500",
       R"({"error":"at most 500 custom entries per site"})"},
      {"prompts",
       "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 99) "
       "INSERT INTO prompts (site_id, prompt, created_at) SELECT 1, 'question ' || i, 0 FROM n",
       "/api/sites/example.com/prompts", R"({"prompt":"new question )", R"("})",
       "SELECT COUNT(*) FROM prompts WHERE site_id = 1", "100",
       R"({"error":"at most 100 prompts per site"})"},
  };
  constexpr int k_adds = 64;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server;
    // The seed runs in the same script right after the site row. Its recursive query makes 499
    // directories or 99 prompts, whose numbered names and URLs differ from the new entries.
    support::exec_sql(
        *server.state().db,
        "INSERT INTO sites (id, domain, created_at) VALUES (1, 'example.com', 0);" + c.seed);
    std::vector<HttpResponse> answers;
    auto headers = testing::bearer();
    headers.emplace_back("Content-Type", "application/json");
    // Each body carries its request number, so the adds differ from each other and only the limit
    // can refuse them.
    testing::send_together(
        server.port(), k_adds, "POST", c.path, headers,
        [&](std::size_t i) { return c.body_prefix + std::to_string(i) + c.body_suffix; },
        std::chrono::seconds(30), answers);  // joined at once
    int added = 0;
    for (int i = 0; i < k_adds; ++i) {
      if (answers[i].status == 201) {
        ++added;
        continue;
      }
      EXPECT_EQ(answers[i].status, 422) << i;
      EXPECT_EQ(answers[i].body, c.refusal) << i;
    }
    EXPECT_EQ(added, 1);
    EXPECT_EQ(support::column_texts(*server.state().db, c.count_sql),
              std::vector<std::string>{c.limit});
  }
}

}  // namespace
}  // namespace kestrune::api
