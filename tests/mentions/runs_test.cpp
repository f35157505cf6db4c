// Mention runs against the fake engine: the rows a run stores (an engine failure in its row), the
// bound of four requests in flight, a task that dies, the in-progress window, and the report.
#include "mentions/runs.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "mentions/fake_engine.hpp"
#include "mentions/mentions_json.hpp"
#include "mentions/report.hpp"
#include "support/db_rows.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::mentions {
namespace {

using support::FakeResponse;
using testing::FakeEngine;

// `text` without its terminal colour sequences (ESC [ ... m).
std::string without_colours(const std::string& text) {
  // Copies every character except escape sequences: from an ESC byte the loop skips up to and
  // including the next 'm', so "\x1b[31mok\x1b[0m" becomes "ok". An ESC with no later 'm' drops
  // the rest of the text.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\x1b') {
      while (i < text.size() && text[i] != 'm') ++i;
      // The continue lets the loop's own ++i step past the 'm' itself.
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

// Each test gets fresh databases in its own temporary directory. One FakeEngine serves every
// engine a state lists, so a test sets its answer on `fake` before running and afterwards checks
// `fake.calls()` across every state it opened.
class MentionRunTest : public ::testing::Test {
 protected:
  // A state whose engines are `names` of the table pointed at the fake (model "{name}-model"),
  // and one site acme.com with the brand term "Acme" and competitors "Rival" and "Other Co".
  core::AppState open(const std::vector<std::string>& names) {
    core::Settings settings;
    // Every engine points at the same fake, which tells them apart by call.engine; the answer
    // functions below switch on that name.
    for (const auto& name : names) settings.engines.push_back(fake.engine(name, name + "-model"));
    core::AppState state = app::open_state(
        std::move(settings), m_dir.file("db" + std::to_string(++m_opened) + ".sqlite"));
    auto conn = state.db->acquire();
    // The site is inserted as the first row of a fresh database, so it gets id 1, which add() and
    // the report fixture write as a literal site_id.
    conn->execute(
        "INSERT INTO sites (domain, brand_terms, competitors, created_at) "
        "VALUES ('acme.com', '[\"Acme\"]', '[\"Rival\",\"Other Co\"]', 1)");
    // Read back through get_site so `site` carries the stored id and the parsed term lists that
    // run_mentions and mentions_report take.
    site = *db::get_site(*state.db, "acme.com");
    return state;
  }
  // Returns the new rowid so that expected rows can name each prompt by its id.
  static std::int64_t add(const core::AppState& state, const std::string& text, bool active) {
    auto conn = state.db->acquire();
    conn->execute("INSERT INTO prompts (site_id, prompt, active, created_at) VALUES (1, ?, ?, 1)",
                  text, active ? 1 : 0);
    return conn->last_insert_rowid();
  }
  static std::string one(const core::AppState& state, const std::string& sql) {
    auto conn = state.db->acquire();
    auto st = conn->prepare(sql);
    // No row and a NULL first column both come back as the text NULL, so counts and nullable
    // columns compare as plain strings. Only the first row is read.
    if (!st.step() || st.is_null(0)) return "NULL";
    return st.get_text(0);
  }
  static std::vector<std::string> rows(const core::AppState& state, const std::string& sql) {
    return support::column_texts(*state.db, sql);
  }

  FakeEngine fake;
  db::Site site;

 private:
  testing::TempDir m_dir;
  int m_opened = 0;
};

// Three active prompts and two engines give 3 × 2 = 6 calls and six rows. The inactive prompt is
// neither asked nor stored.
TEST_F(MentionRunTest, StoresOneRowPerActivePromptAndEngineWithAFailingEngineInItsRow) {
  // The failing engine's 429 body echoes a key-like token and 600 filler characters, so the stored
  // error must show both the redaction and the length cut.
  const std::string echoed = "bad key-anthropic-SECRET " + std::string(600, 'x');
  fake.set_answer([&](const testing::EngineCall& call) {
    if (call.engine == "anthropic") return FakeResponse::json(echoed, 429);
    return FakeResponse::json(testing::engine_reply(
        call.kind, "For " + call.prompt + ": Rival, then Acme.", {"https://www.acme.com/x"}));
  });
  const auto state = open({"openai", "anthropic"});
  const auto p1 = add(state, "first question", true);
  add(state, "inactive question", false);
  const auto p3 = add(state, "third question", true);
  const auto p4 = add(state, "fourth question", true);

  ::testing::internal::CaptureStderr();
  // The first run in a fresh database gets id 1. Stderr is captured so the log can be searched for
  // the token.
  const std::int64_t run = run_mentions(state, site);
  const std::string log = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(run, 1);
  // An engine failure does not stop the run: the run is still marked finished.
  EXPECT_EQ(one(state, "SELECT COUNT(*) FROM mention_runs WHERE finished_at IS NOT NULL"), "1");
  // All columns are joined into one string per row. mentioned || cited prints the two flags side
  // by side, so 11 means mentioned and cited, and IFNULL spells out NULL where a column is empty.
  const std::string fields =
      "prompt_id || ' ' || engine || ' ' || model || ' ' || mentioned || cited || ' ' || "
      "IFNULL(brand_rank, 'NULL') || ' ' || competitors || ' ' || urls || ' ' || "
      "IFNULL(answer, 'NULL') || ' ' || IFNULL(error, 'NULL')";
  // The token is replaced by [redacted] before the cut. "bad [redacted] " is 15 characters plus
  // 600 x's, and only the first 500 are kept after the status prefix.
  const std::string redacted =
      "upstream 429: " + ("bad [redacted] " + std::string(600, 'x')).substr(0, 500);
  auto ok_row = [](std::int64_t id, const std::string& q) {
    return std::to_string(id) +
           " openai openai-model 11 2 [\"Rival\"] [\"https://www.acme.com/x\"] "
           "For " +
           q + ": Rival, then Acme. NULL";
  };
  // A failed engine still gets a row: both flags 0, no rank, empty lists, no answer, and the
  // redacted error.
  auto failed_row = [&](std::int64_t id) {
    return std::to_string(id) + " anthropic anthropic-model 00 NULL [] [] NULL " + redacted;
  };
  // Within each prompt the failing engine's name sorts first, so its row precedes the successful
  // one.
  EXPECT_EQ(rows(state, "SELECT " + fields + " FROM mention_results ORDER BY prompt_id, engine"),
            (std::vector<std::string>{failed_row(p1), ok_row(p1, "first question"), failed_row(p3),
                                      ok_row(p3, "third question"), failed_row(p4),
                                      ok_row(p4, "fourth question")}));
  // Neither stored column, nor the captured log below, may contain the token.
  EXPECT_EQ(one(state,
                "SELECT COUNT(*) FROM mention_results WHERE error LIKE '%SECRET%' OR "
                "answer LIKE '%SECRET%'"),
            "0");
  EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
  // Exactly six calls, so no request was repeated after the 429.
  EXPECT_EQ(fake.calls().size(), 6u);
}

// Each refusal is checked in its own state. The first state has no engines at all; the second has
// one engine but only an inactive prompt.
TEST_F(MentionRunTest, RefusalsComeBeforeAnythingIsWritten) {
  {
    const auto state = open({});
    add(state, "first question", true);
    try {
      run_mentions(state, site);
      FAIL();
    } catch (const core::AppError& e) {
      EXPECT_EQ(e.text(), "no AI engines configured (SEO_<ENGINE>_API_KEY)");
    }
  }
  const auto state = open({"openai"});
  add(state, "inactive question", false);
  try {
    run_mentions(state, site);
    FAIL();
  } catch (const core::AppError& e) {
    EXPECT_EQ(e.text(), "add at least one active prompt first");
  }
  // The count reads only the second state's database, while fake.calls() covers both: neither
  // refusal left a run row or reached the fake.
  EXPECT_EQ(one(state, "SELECT COUNT(*) FROM mention_runs"), "0");
  EXPECT_TRUE(fake.calls().empty());
}

// A fake engine that holds the first four requests until four are open together (or a second
// has passed), then lets every request through after a short delay, recording the highest number
// open at once. A run that let more than four out would show it.
TEST_F(MentionRunTest, NeverMoreThanFourRequestsInFlight) {
  std::mutex mutex;
  std::condition_variable cv;
  int open_now = 0;
  int peak = 0;
  fake.set_answer([&](const testing::EngineCall& call) {
    {
      std::unique_lock lock(mutex);
      peak = std::max(peak, ++open_now);
      cv.notify_all();
      // Each call waits until four have been open together, or gives up after one second. A run
      // capped below four would leave peak under four once the waits time out; one allowing more
      // than four would push it above.
      cv.wait_for(lock, std::chrono::seconds(1), [&] { return peak >= 4; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the engine's latency
    {
      std::lock_guard lock(mutex);
      --open_now;
    }
    return FakeResponse::json(testing::engine_reply(call.kind, "nothing relevant"));
  });
  // Six engines and two prompts make 12 requests, enough to exceed four at once if the run allowed
  // it.
  const auto state = open({"perplexity", "openai", "anthropic", "gemini", "mistral", "deepseek"});
  add(state, "first question", true);
  add(state, "second question", true);

  run_mentions(state, site);

  EXPECT_EQ(peak, 4);
  // COUNT(error) counts only non-NULL errors, so "12 0" means every request got a row and none
  // failed.
  EXPECT_EQ(one(state, "SELECT COUNT(*) || ' ' || COUNT(error) FROM mention_results"), "12 0");
}

TEST_F(MentionRunTest, ATaskThatDiesIsLoggedWithItsRunPromptAndEngineAndTheRunFinishes) {
  const auto state = open({"openai", "mistral"});
  const auto prompt = add(state, "first question", true);
  // The ask function is injected. One engine throws from inside its task; the other goes through
  // the real ask_engine to the fake.
  AskFn ask = [](const core::HttpClient& client, const core::Engine& engine,
                 std::string_view text) -> EngineAnswer {
    if (engine.name == "mistral") throw std::runtime_error("task broke");
    return ask_engine(client, engine, text);
  };
  ::testing::internal::CaptureStderr();
  run_mentions(state, site, ask);
  // Colour sequences are stripped first so that the key=value fields can be matched as plain text.
  const std::string log = without_colours(::testing::internal::GetCapturedStderr());

  EXPECT_NE(log.find("mention result task failed"), std::string::npos) << log;
  for (const std::string& field : std::vector<std::string>{
           "run=1", "prompt=" + std::to_string(prompt), "engine=mistral", "task broke"})
    EXPECT_NE(log.find(field), std::string::npos) << field << " in " << log;
  // A task that throws stores no row. An engine error, by contrast, is stored together with its
  // message, as the first test shows.
  EXPECT_EQ(rows(state, "SELECT engine FROM mention_results"), std::vector<std::string>{"openai"});
  // The run is still finished after the failed task.
  EXPECT_EQ(one(state, "SELECT finished_at IS NOT NULL FROM mention_runs"), "1");
}

TEST_F(MentionRunTest, StoredAnswerIsCutToTwentyThousandCharactersAfterTheAnalysis) {
  // 25,000 three-byte characters with the brand at the very end: seen, though not stored.
  std::string text;
  // 24,995 three-byte characters plus " Acme" make 25,000 characters, so the brand lies past the
  // 20,000-character cut.
  for (int i = 0; i < 24995; ++i) text += "語";
  text += " Acme";
  fake.set_answer([&](const testing::EngineCall& call) {
    return FakeResponse::json(testing::engine_reply(call.kind, text));
  });
  const auto state = open({"openai"});
  add(state, "first question", true);
  run_mentions(state, site);
  const std::string stored = one(state, "SELECT answer FROM mention_results");
  // The cut counts UTF-8 characters, not bytes: the stored text equals the first 20,000 characters
  // of the answer.
  EXPECT_EQ(core::char_count(stored), 20000u);
  EXPECT_EQ(stored, std::string(core::take_chars(text, 20000)));
  // Mentioned is 1, so the brand check ran on the full answer before it was cut.
  EXPECT_EQ(one(state, "SELECT mentioned FROM mention_results"), "1");
}

TEST_F(MentionRunTest, AnUnfinishedRunCountsAsInProgressForAnHour) {
  const auto state = open({"openai"});
  // The clock is pinned so that started_at values can be placed at exact distances from now.
  const std::int64_t now = 1'800'000'000;
  core::set_clock_for_tests(
      [&] { return std::chrono::system_clock::time_point(std::chrono::seconds(now)); });
  // The window is strictly under an hour. A run started 3599 s ago is in progress; one started
  // 3600 s ago is not. A finished run is not in progress, however recent.
  struct Case {
    std::int64_t started_ago;
    bool finished;
    bool in_progress;
  } cases[] = {
      {3599, false, true},
      {3600, false, false},
      {3601, false, false},
      {10, true, false},
  };
  for (const auto& c : cases) {
    {
      auto conn = state.db->acquire();
      // Each case leaves only one run, so each check sees just that row.
      conn->execute("DELETE FROM mention_runs");
      conn->execute("INSERT INTO mention_runs (site_id, started_at, finished_at) VALUES (1, ?, ?)",
                    now - c.started_ago,
                    c.finished ? std::optional<std::int64_t>(now) : std::nullopt);
    }
    EXPECT_EQ(mention_run_in_progress(*state.db, site.id), c.in_progress) << c.started_ago;
  }
  // The real clock is restored so later tests do not see the pinned time.
  core::set_clock_for_tests({});
}

// Reports are built from hand-inserted runs and results rather than from run_mentions, so each
// test chooses its ids, times and stored text.
class MentionsReportTest : public MentionRunTest {
 protected:
  void SetUp() override {
    state = open({"openai"});
    p1 = add(state, "first question", true);
    p2 = add(state, "second question", false);  // inactive now; its results are still shown
  }
  // started_at is 1000 + id, so run 12 started at 1012. A nullopt `finished` stores NULL, meaning
  // the run is unfinished.
  void add_run(std::int64_t id, std::optional<std::int64_t> finished) {
    auto conn = state.db->acquire();
    conn->execute(
        "INSERT INTO mention_runs (id, site_id, started_at, finished_at) VALUES (?, 1, ?, ?)", id,
        1000 + id, finished);
  }
  void add_result(std::int64_t run, std::int64_t prompt, const std::string& engine, int mentioned,
                  const std::string& competitors, const std::string& urls,
                  std::optional<std::string> error = std::nullopt) {
    auto conn = state.db->acquire();
    // cited copies mentioned, and brand_rank is 1 only when mentioned. answer is "an answer"
    // unless an error is given, and NULL then.
    conn->execute(
        "INSERT INTO mention_results (run_id, prompt_id, engine, model, mentioned, cited, "
        "brand_rank, competitors, urls, answer, error, created_at) "
        "VALUES (?, ?, ?, 'm', ?, ?, ?, ?, ?, ?, ?, 1)",
        run, prompt, engine, mentioned, mentioned,
        mentioned ? std::optional<std::int64_t>(1) : std::nullopt, competitors, urls,
        error ? std::nullopt : std::optional<std::string>("an answer"), error);
  }

  core::AppState state;
  std::int64_t p1 = 0;
  std::int64_t p2 = 0;
};

TEST_F(MentionsReportTest, NoFinishedRunGivesNullLatestAndAnEmptyTrend) {
  // A run not yet finished is neither latest nor in the trend, even with results. The true passed
  // to the serialiser appears as running.
  add_run(1, std::nullopt);
  add_result(1, p1, "openai", 1, "[]", "[]");
  EXPECT_EQ(mentions_report_to_json(mentions_report(*state.db, site), true),
            R"({"latest":null,"running":true,"trend":[]})");
}

TEST_F(MentionsReportTest, TrendHoldsTheNewestTwentySixFinishedRunsOldestFirst) {
  // Thirty finished runs: the newest 26 are ids 5 to 30, since 30 − 26 + 1 = 5.
  for (int id = 1; id <= 30; ++id) add_run(id, 2000 + id);
  add_run(31, std::nullopt);  // newer, unfinished: shown nowhere
  add_result(31, p1, "openai", 1, "[]", "[]");
  add_result(12, p1, "openai", 1, "[\"Rival\"]", "[]");
  add_result(12, p1, "anthropic", 0, "[]", "[]", "http: timed out");

  const MentionsReport report = mentions_report(*state.db, site);
  ASSERT_EQ(report.trend.size(), 26u);
  EXPECT_EQ(report.trend.front().run_id, 5);
  EXPECT_EQ(report.trend.back().run_id, 30);
  // Index 12 − 5 = 7 holds run 12. Its two results give two answers, one mention, one citation and
  // one error.
  const TrendEntry& twelve = report.trend[12 - 5];
  EXPECT_EQ(twelve.run_id, 12);
  EXPECT_EQ(twelve.started_at, 1012);
  EXPECT_EQ(twelve.answers, 2);
  EXPECT_EQ(twelve.mentioned, 1);
  EXPECT_EQ(twelve.cited, 1);
  EXPECT_EQ(twelve.errors, 1);
  ASSERT_TRUE(report.latest);
  // Latest is the newest finished run, 30, which has no results; run 31's result is ignored.
  EXPECT_EQ(report.latest->run_id, 30);
  EXPECT_TRUE(report.latest->results.empty());
  // Passing nullopt leaves the running key out. Keys come out in alphabetical order, and an empty
  // share of voice is written as an empty object.
  EXPECT_EQ(
      mentions_report_to_json(MentionsReport{{report.trend.back()}, report.latest}, std::nullopt),
      R"({"latest":{"results":[],"run_id":30,"share_of_voice":{}},"trend":[)"
      R"({"answers":0,"cited":0,"errors":0,"mentioned":0,"run_id":30,"started_at":1030}]})");
}

TEST_F(MentionsReportTest, LatestRunWithShareOfVoiceInByteOrder) {
  add_run(1, 2001);
  // The inactive prompt's results are still reported.
  add_result(1, p2, "openai", 1, "[\"Rival\"]", "[\"https://acme.com/\"]");
  // A urls value that is not JSON reads as []. Valid JSON that is not a list is passed through as
  // stored.
  add_result(1, p1, "openai", 1, "[\"Rival\"]", "not json");
  add_result(1, p1, "anthropic", 0, "[\"Rival\"]", "{\"any\":1}");
  add_result(1, p2, "gemini", 0, "[]", "[]", "upstream 429: slow down");

  const std::string json = mentions_report_to_json(mentions_report(*state.db, site), false);
  // Results sort by prompt id, then by engine name. share_of_voice counts Rival in all three rows
  // listing it, mentioned or not, and acme.com in the two mentioned rows. "Rival" precedes
  // "acme.com" because uppercase R sorts before lowercase a byte-wise. The trend row counts all
  // four answers, the errored one included.
  const std::string expected =
      R"({"latest":{"results":[)"
      R"({"answer":"an answer","brand_rank":null,"cited":false,"competitors":["Rival"],)"
      R"("engine":"anthropic","error":null,"mentioned":false,"model":"m",)"
      R"("prompt":"first question","prompt_id":1,"urls":{"any":1}},)"
      R"({"answer":"an answer","brand_rank":1,"cited":true,"competitors":["Rival"],)"
      R"("engine":"openai","error":null,"mentioned":true,"model":"m",)"
      R"("prompt":"first question","prompt_id":1,"urls":[]},)"
      R"({"answer":null,"brand_rank":null,"cited":false,"competitors":[],)"
      R"("engine":"gemini","error":"upstream 429: slow down","mentioned":false,"model":"m",)"
      R"("prompt":"second question","prompt_id":2,"urls":[]},)"
      R"({"answer":"an answer","brand_rank":1,"cited":true,"competitors":["Rival"],)"
      R"("engine":"openai","error":null,"mentioned":true,"model":"m",)"
      R"("prompt":"second question","prompt_id":2,"urls":["https://acme.com/"]}],)"
      R"("run_id":1,"share_of_voice":{"Rival":3,"acme.com":2}},"running":false,"trend":[)"
      R"({"answers":4,"cited":2,"errors":1,"mentioned":2,"run_id":1,"started_at":1001}]})";
  EXPECT_EQ(json, expected);
}

TEST_F(MentionsReportTest, StoredCompetitorsThatAreNotAListOfStringsReadAsEmpty) {
  add_run(1, 2001);
  // A list holding one non-string reads as empty as a whole; its string items are not kept.
  add_result(1, p1, "openai", 0, "[\"Rival\",3]", "[]");
  // Text that is not JSON also reads as empty.
  add_result(1, p1, "perplexity", 0, "garbage", "[]");
  const MentionsReport report = mentions_report(*state.db, site);
  ASSERT_TRUE(report.latest);
  ASSERT_EQ(report.latest->results.size(), 2u);
  EXPECT_TRUE(report.latest->results[0].competitors.empty());
  EXPECT_TRUE(report.latest->results[1].competitors.empty());
  // No mentions and no readable competitors leave share of voice empty.
  EXPECT_TRUE(report.latest->share_of_voice.empty());
}

}  // namespace
}  // namespace kestrune::mentions
