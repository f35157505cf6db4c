// `track` run as a process against the fake engine: the run stored and the report printed, also
// beside a run in progress or when the site is deleted during the run, and the refusals before
// anything is written.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "cli/cli_fixture.hpp"
#include "mentions/fake_engine.hpp"

namespace kestrune::testing {
namespace {

using nlohmann::json;

// Runs the binary against a FakeEngine that records every call the binary makes.
class TrackCommandTest : public DbCliTest {
 protected:
  // Sets the environment of the spawned binary so that its only engine is openai, and points that
  // engine at the fake.
  void configure_openai() {
    // The key holds the word SECRET, and the failing-engine test searches the command's output for
    // that word.
    env()["SEO_OPENAI_API_KEY"] = "key-openai-SECRET";
    env()["SEO_OPENAI_BASE_URL"] = fake.base_url("openai");
    env()["SEO_OPENAI_MODEL"] = "gpt-test";
  }
  FakeEngine fake;
};

// Three prompts are added and the third is turned off, so the two active ones give two engine
// calls. Each answer names Rival before Example and cites one example.com URL. That gives two
// answers, two cited, two mentions each for Rival and example.com, and a brand rank of 2.
TEST_F(TrackCommandTest, RunsEveryActivePromptAndPrintsTheReport) {
  configure_openai();
  fake.set_answer([](const EngineCall& call) {
    return support::FakeResponse::json(
        engine_reply(call.kind, "Rival and Example both work.", {"https://example.com/tool"}));
  });
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "best seo tool?"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "cheapest seo tool?"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "old question"}).status, 0);
  // "old question" was the third prompt added, so id 3 marks it inactive and track skips it.
  sql("UPDATE prompts SET active = 0 WHERE id = 3");
  sql("UPDATE sites SET competitors = '[\"Rival\"]'");

  const auto r = run_db({"track", "example.com"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.err, "");
  const json report = json::parse(r.out);
  // A nlohmann dump(2) of the parsed object sorts members by key and indents by two spaces, so
  // equality proves the binary printed exactly that form.
  EXPECT_EQ(r.out, report.dump(2) + "\n") << "pretty, two-space indent, members sorted";
  EXPECT_FALSE(report.contains("running"));
  ASSERT_EQ(report["trend"].size(), 1u);
  EXPECT_EQ(report["trend"][0]["answers"], 2);
  EXPECT_EQ(report["trend"][0]["cited"], 2);
  const json& latest = report["latest"];
  EXPECT_EQ(latest["run_id"], 1);
  EXPECT_EQ(latest["share_of_voice"], (json{{"Rival", 2}, {"example.com", 2}}));
  ASSERT_EQ(latest["results"].size(), 2u);
  const json& first = latest["results"][0];
  EXPECT_EQ(first["prompt"], "best seo tool?");
  EXPECT_EQ(first["engine"], "openai");
  EXPECT_EQ(first["model"], "gpt-test");
  EXPECT_EQ(first["brand_rank"], 2);
  EXPECT_EQ(first["urls"], json::array({"https://example.com/tool"}));
  EXPECT_EQ(fake.calls().size(), 2u);
  // COUNT(finished_at) counts only rows where finished_at is not NULL, so this checks that exactly
  // one finished run row exists.
  EXPECT_EQ(sql("SELECT COUNT(finished_at) FROM mention_runs"), "1");
}

TEST_F(TrackCommandTest, RunsBesideARunInProgress) {
  // A run of the API or of the job (or one cut off by a kill) started a moment ago and has not
  // finished: the command does not wait for it or refuse.
  configure_openai();
  fake.set_answer([](const EngineCall& call) {
    return support::FakeResponse::json(engine_reply(call.kind, "Example works."));
  });
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "best seo tool?"}).status, 0);
  // The unfinished row takes id 1 with started_at set to the current Unix time. The command's own
  // run must therefore become id 2.
  sql("INSERT INTO mention_runs (site_id, started_at) VALUES (1, CAST(strftime('%s', 'now') AS "
      "INTEGER))");
  const auto r = run_db({"track", "example.com"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(json::parse(r.out)["latest"]["run_id"], 2);
  // "1:0,2:1" shows the older row still unfinished beside the command's finished run.
  EXPECT_EQ(sql("SELECT group_concat(id || ':' || (finished_at IS NOT NULL)) FROM mention_runs"),
            "1:0,2:1");
}

// The engine's answer deletes the site on each call, so the site is already gone when results are
// written. The command still exits 0 and prints an empty report, and no run or result rows remain.
TEST_F(TrackCommandTest, ASiteDeletedDuringItsRunEndsAsAnyRun) {
  configure_openai();
  fake.set_answer([this](const EngineCall& call) {
    sql("DELETE FROM sites WHERE domain = 'example.com'");
    return support::FakeResponse::json(engine_reply(call.kind, "Example works."));
  });
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "best seo tool?"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "cheapest seo tool?"}).status, 0);
  const auto r = run_db({"track", "example.com"});
  ASSERT_EQ(r.status, 0) << describe(r);
  EXPECT_EQ(r.out, "{\n  \"latest\": null,\n  \"trend\": []\n}\n");
  // One warning for the run, not one for each of its results.
  EXPECT_NE(r.err.find("site gone, run results dropped"), std::string::npos) << r.err;
  // Two prompts produce two results, so exactly one newline on stderr shows that the warning is
  // given once per run.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(sql("SELECT (SELECT COUNT(*) FROM mention_runs) + (SELECT COUNT(*) FROM "
                "mention_results)"),
            "0");
}

// The engine answers 401 with the API key in its body. The result keeps the error with the key
// replaced by "[redacted]", it has no answer and no mention, and the run still succeeds.
TEST_F(TrackCommandTest, AFailingEngineIsStoredAndTheCommandSucceeds) {
  configure_openai();
  fake.set_answer([](const EngineCall&) {
    return support::FakeResponse::json(R"({"error":"bad key key-openai-SECRET"})", 401);
  });
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  ASSERT_EQ(run_db({"add-prompt", "example.com", "best seo tool?"}).status, 0);
  const auto r = run_db({"track", "example.com"});
  ASSERT_EQ(r.status, 0) << describe(r);
  const json result = json::parse(r.out)["latest"]["results"][0];
  EXPECT_EQ(result["error"], R"(upstream 401: {"error":"bad key [redacted]"})");
  EXPECT_EQ(result["answer"], nullptr);
  EXPECT_EQ(result["mentioned"], false);
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
}

// Every case must exit 1, print nothing on stdout and leave no run row.
TEST_F(TrackCommandTest, RefusalsWriteNothing) {
  ASSERT_EQ(run_db({"add-site", "example.com"}).status, 0);
  struct Case {
    const char* label;
    bool engine;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {"no engine, no prompt",
       false,
       {"track", "example.com"},
       "Error: Invalid(\"no AI engines configured (SEO_<ENGINE>_API_KEY)\")\n"},
      {"no active prompt",
       true,
       {"track", "example.com"},
       "Error: Invalid(\"add at least one active prompt first\")\n"},
      {"unknown site",
       true,
       {"track", "other.com"},
       "Error: \"unknown site other.com (kestrune add-site other.com)\"\n"},
  };
  // Case order matters: once configure_openai has set the environment, it stays set for later
  // cases. The first case therefore lacks both an engine and a prompt, and its message shows that
  // the engine check comes before the prompt check.
  for (const auto& c : cases) {
    if (c.engine) configure_openai();
    const auto r = run_db(c.args);
    EXPECT_EQ(r.status, 1) << c.label;
    EXPECT_EQ(r.out, "") << c.label;
    EXPECT_EQ(r.err, c.err) << c.label;
  }
  EXPECT_EQ(sql("SELECT COUNT(*) FROM mention_runs"), "0");
  EXPECT_TRUE(fake.calls().empty());
}

}  // namespace
}  // namespace kestrune::testing
