// Places suggested by an AI engine, against the fake engine and fake places on 127.0.0.1 (through
// the loopback check client): the reading of answers, the exact prompt, the choice of engine, the
// rules that drop a place, the cap of 20, the final messages, and the route's refusals, running
// state and staleness. Tests wait for the job by draining the task pool.
#include "backlinks/suggestions.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/build_router.hpp"
#include "backlinks/suggest_status.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"
#include "mentions/fake_engine.hpp"
#include "support/db_rows.hpp"
#include "support/log_lines.hpp"
#include "support/test_clients.hpp"
#include "support/test_server.hpp"

namespace kestrune::backlinks {
namespace {

using nlohmann::json;
using support::FakeResponse;
using testing::FakeEngine;

// Appends each name with a trailing ';', so an empty result is "" and the order of the kept places
// shows in one string.
std::string names(const std::vector<Suggestion>& places) {
  std::string out;
  for (const auto& p : places) out += p.name + ";";
  return out;
}

// Only the text between the first '[' and the last ']' is parsed as a JSON array. In the first
// case that span runs on into "[really]" and no longer parses, so nothing is read, and "[1] and
// [2]" fails the same way. In the mixed case an object needs string name and submit_url, with
// optional members null or of the right type and extra members ignored, or an array needs five
// items. A two-item array, a missing or numeric URL, a string free and a bare string are dropped,
// leaving A;B;H.
TEST(ParseSuggestions, ReadsTheArrayBetweenTheOuterBrackets) {
  struct Case {
    std::string text;
    std::string names;
  } cases[] = {
      {R"(Sure! Here: [{"name":"A","submit_url":"https://a.io"}] Hope it helps [really].)", ""},
      {R"(Sure! Here: [{"name":"A","submit_url":"https://a.io"}] Hope it helps.)", "A;"},
      {"no array at all", ""},
      {"] backwards [", ""},
      {R"([{"name":"A","submit_url":"u","category":null,"free":null,"notes":null,"x":1},)"
       R"(["B","u","dev",false,"n"],["C","u"],{"name":"D"},{"name":"E","submit_url":"u",)"
       R"("free":"yes"},{"name":"F","submit_url":7},"G",{"name":"H","submit_url":"u",)"
       R"("notes":"n","category":"c","free":true}])",
       "A;B;H;"},
      {"[1] and [2]", ""},
      {"[]", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(names(parse_suggestions(c.text)), c.names) << c.text;
  // A five-item array maps by position to name, submit_url, category, free and notes.
  const auto b = parse_suggestions(R"([["B","https://b.io","dev",false,"n"]])");
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(b[0].submit_url, "https://b.io");
  EXPECT_EQ(b[0].category, "dev");
  EXPECT_EQ(b[0].free, false);
  EXPECT_EQ(b[0].notes, "n");
}

// The engine named first in the test title is taken even without web search and even ahead of an
// engine that has it. Otherwise the first engine with web search wins, even when it is not listed
// first. If none has web search, the first engine is taken, and an empty list gives nullptr.
TEST(ChooseSuggestionEngine, PerplexityThenWebSearchThenFirst) {
  const auto engine = [](std::string name, bool web) {
    core::Engine e;
    e.name = std::move(name);
    e.web_search = web;
    return e;
  };
  struct Case {
    std::vector<core::Engine> engines;
    std::string chosen;
  } cases[] = {
      {{engine("openai", true), engine("gemini", true)}, "openai"},
      {{engine("perplexity", false), engine("openai", true)}, "perplexity"},
      {{engine("openai", false), engine("gemini", true)}, "gemini"},
      {{engine("openai", false), engine("mistral", false)}, "openai"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(choose_suggestion_engine(c.engines)->name, c.chosen) << c.chosen;
  EXPECT_EQ(choose_suggestion_engine({}), nullptr);
}

class SuggestionsTest : public ::testing::Test {
 protected:
  SuggestionsTest() {
    core::Settings settings = testing::settings_with_token();
    settings.engines = {engines.engine("openai", "gpt", true), engines.engine("gemini", "g", true)};
    server = std::make_unique<testing::TestServer>(settings, [this](const core::AppState& s) {
      state = s;
      state.check_http = support::loopback_check_client({{"good.io", "127.0.0.1"},
                                                         {"blog.example.com", "127.0.0.1"},
                                                         {"sub.known.io", "127.0.0.1"}});
      return app::build_router(state);
    });
    exec(
        "DELETE FROM directories;"
        "INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0);"
        "INSERT INTO directories (key, site_id, name, url, domain, category, cost, link, source, "
        "created_at) VALUES ('catalog:k', NULL, 'Known', 'https://known.io/', 'known.io', 'dev', "
        "'free', 'unknown', 'catalog', 0), ('site:7:https://mine.io/', 7, 'Mine', "
        "'https://mine.io/', 'mine.io', 'other', 'free', 'unknown', 'custom', 0);"
        "INSERT INTO blocked_domains (domain, created_at) VALUES ('blocked.io', 0)");
    for (const auto& [path, status] : std::vector<std::pair<std::string, int>>{{"/ok", 200},
                                                                               {"/401", 401},
                                                                               {"/403", 403},
                                                                               {"/429", 429},
                                                                               {"/404", 404},
                                                                               {"/500", 500}})
      places.on(path, FakeResponse{status, "<html></html>", "text/html"});
    // The default answer is an empty array, so a run given no other answer ends with "0 new places
    // found".
    answer_with("[]");
  }
  // Draining here lets a job still queued or running finish before the members it uses are
  // destroyed.
  ~SuggestionsTest() override { state.tasks->drain(); }

  void exec(const std::string& sql) { support::exec_sql(*state.db, sql); }
  std::vector<std::string> column(const std::string& sql) {
    return support::column_texts(*state.db, sql);
  }
  // http://{host}:{port of the fake places}{path}
  std::string place(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + std::to_string(places.port()) + path;
  }
  void answer_with(std::string text) {
    engines.set_answer([text](const testing::EngineCall& call) {
      return FakeResponse::json(testing::engine_reply(call.kind, text));
    });
  }
  // With no body the POST carries none; otherwise the body is sent as JSON.
  testing::HttpResponse suggest(const std::string& body = {}) const {
    return body.empty() ? server->request("POST", "/api/sites/example.com/backlinks/suggest")
                        : server->json("POST", "/api/sites/example.com/backlinks/suggest", body);
  }
  // Starts a job through the route and waits for it; gives the record's message.
  std::string run(const std::string& body = {}) {
    const auto r = suggest(body);
    EXPECT_EQ(r.status, 202) << r.body;
    EXPECT_EQ(r.body, R"({"status":"started"})");
    // The route only starts the job and answers 202, so the record is read after the pool has
    // drained.
    state.tasks->drain();
    const auto status = read_suggest_status(*state.db, 7);
    EXPECT_FALSE(status.running);
    return status.message.value_or("none");
  }

  FakeEngine engines;
  support::FakeServer places;
  core::AppState state;
  std::unique_ptr<testing::TestServer> server;
};

// A null about is treated like no description. The skip list names the catalog domain, the site's
// own directory domain and the blocked domain, in that order.
TEST_F(SuggestionsTest, SendsTheExactPromptToTheChosenEngine) {
  EXPECT_EQ(run(R"({"about":null})"), "0 new places found");
  ASSERT_EQ(engines.calls().size(), 1u);
  EXPECT_EQ(engines.calls()[0].engine, "openai");
  EXPECT_EQ(engines.calls()[0].prompt,
            "I run example.com. Find up to 15 websites where it can be listed for free and earn a "
            "backlink: niche directories, curated lists, launch sites, review and comparison "
            "sites, communities and associations relevant to this exact niche. Only include "
            "places that exist today and accept free submissions. Skip these domains, they are "
            "already covered: known.io, mine.io, blocked.io.\nAnswer with only a JSON array, no "
            "prose: [{\"name\": \"\u2026\", \"submit_url\": \"https://\u2026\", \"category\": "
            "\"one of launch|saas_directory|review|privacy|ai_tools|startup|dev|content|"
            "awesome_list|business|social|agency|eu_business\", \"free\": true, \"notes\": \"why "
            "it fits, max 20 words\"}]");
  // No body at all, then a long description: trimmed and cut to 600 characters.
  EXPECT_EQ(run(), "0 new places found");
  EXPECT_TRUE(core::starts_with(engines.calls()[1].prompt, "I run example.com. Find up to 15"));
  // 600 'a's, then 100 'b's, padded with spaces: trimming and then cutting to 600 characters
  // leaves exactly the 'a's, which appear in parentheses after the domain.
  const std::string about = "  " + std::string(600, 'a') + std::string(100, 'b') + " ";
  run(json{{"about", about}}.dump());
  EXPECT_TRUE(core::starts_with(engines.calls()[2].prompt,
                                "I run example.com (" + std::string(600, 'a') + "). Find"))
      << engines.calls()[2].prompt.substr(0, 40);
}

// The answer holds 25 places and only the first 20 are considered. Per the expected rows: free
// false is dropped without a probe, and 401, 403 and 429 answers are kept while 404 and 500 are
// dropped. An unresolved host counts as unreachable. The site's www host is dropped but another
// subdomain is kept. A known domain is dropped but its subdomain is kept, while a blocked domain
// is dropped even under two subdomain levels.
TEST_F(SuggestionsTest, StoresTheFreeNewReachablePlacesOfTheFirstTwenty) {
  json answer = json::array();
  const auto add = [&](json item) { answer.push_back(std::move(item)); };
  const auto at = [&](const std::string& host, const std::string& path) {
    return place(host, path);
  };
  add({{"name", "Not free"}, {"submit_url", at("good.io", "/ok?1")}, {"free", false}});
  add({{"name", "Fit"},
       {"submit_url", at("good.io", "/ok")},
       {"notes", "Good fit"},
       {"category", "dev"}});
  add({{"name", "Forbidden"}, {"submit_url", at("good.io", "/403")}});
  add({{"name", "Throttled"}, {"submit_url", at("good.io", "/429")}, {"free", true}});
  add({{"name", "Login"}, {"submit_url", at("good.io", "/401")}});
  add({{"name", "Missing"}, {"submit_url", at("good.io", "/404")}});
  add({{"name", "Broken"}, {"submit_url", at("good.io", "/500")}});
  add({{"name", "Unreachable"}, {"submit_url", at("nowhere.io", "/ok")}});
  add({{"name", "Own site"}, {"submit_url", at("www.example.com", "/ok")}});
  add({{"name", "Own blog"}, {"submit_url", at("blog.example.com", "/ok")}});
  add({{"name", "Known"}, {"submit_url", "https://known.io/submit"}});
  add({{"name", "Under known"}, {"submit_url", at("sub.known.io", "/ok")}});
  add({{"name", "Blocked"}, {"submit_url", "https://www.news.blocked.io/"}});
  add({{"name", "Fit again"}, {"submit_url", at("good.io", "/ok")}});
  add({{"name", "Bad URL"}, {"submit_url", "not a url"}});
  add({{"name", "   "}, {"submit_url", at("good.io", "/ok?blank")}});
  for (int i = 17; i <= 25; ++i)
    add({{"name", "P" + std::to_string(i)},
         {"submit_url", at("good.io", "/ok?" + std::to_string(i))}});
  // The array is wrapped in prose to show that the reading takes only what lies between the outer
  // brackets.
  answer_with("Here you go:\n" + answer.dump() + "\nGood luck!");

  EXPECT_EQ(run(), "11 new places found");
  // A missing category is stored as other, cost as free and link as unknown. Given notes get the
  // engine's name appended in parentheses, and absent notes stay NULL.
  EXPECT_EQ(
      column("SELECT name || '|' || category || '|' || cost || '|' || link || '|' || source || '|' "
             "|| IFNULL(notes, 'NULL') FROM directories WHERE site_id = 7 AND source = 'ai' ORDER "
             "BY id"),
      (std::vector<std::string>{
          "Fit|dev|free|unknown|ai|Good fit (suggested by openai)",
          "Forbidden|other|free|unknown|ai|NULL", "Throttled|other|free|unknown|ai|NULL",
          "Login|other|free|unknown|ai|NULL", "Own blog|other|free|unknown|ai|NULL",
          "Under known|other|free|unknown|ai|NULL", "P17|other|free|unknown|ai|NULL",
          "P18|other|free|unknown|ai|NULL", "P19|other|free|unknown|ai|NULL",
          "P20|other|free|unknown|ai|NULL"}));
  // Places past the twentieth were never probed; those dropped before the probe neither.
  std::vector<std::string> probed;
  // After /500, the three plain /ok probes belong to Own blog, Under known and Fit again, which is
  // probed even though Fit used the same URL. The unresolved host, the bad URL and the entries
  // dropped earlier make no request here.
  for (const auto& r : places.requests()) probed.push_back(r.target);
  EXPECT_EQ(probed,
            (std::vector<std::string>{"/ok", "/403", "/429", "/401", "/404", "/500", "/ok", "/ok",
                                      "/ok", "/ok?blank", "/ok?17", "/ok?18", "/ok?19", "/ok?20"}));
}

// The cases are one place, which gives the singular message, a reply that is not JSON, and a 401
// whose body carries a key-like string.
TEST_F(SuggestionsTest, FinalMessages) {
  struct Case {
    std::function<FakeResponse(const testing::EngineCall&)> answer;
    std::string message;
  } cases[] = {
      {[this](const testing::EngineCall& call) {
         return FakeResponse::json(testing::engine_reply(
             call.kind,
             json::array({{{"name", "One"}, {"submit_url", place("good.io", "/ok")}}}).dump()));
       },
       "1 new place found"},
      {[](const testing::EngineCall&) { return FakeResponse::json("no json"); },
       "Suggestions failed: invalid JSON from upstream: "},
      {[](const testing::EngineCall&) {
         // The key-like text must come back as [redacted] in the stored message and must appear
         // neither there nor in anything written to stderr.
         return FakeResponse::json(R"({"error":"bad key key-openai-SECRET"})", 401);
       },
       "Suggestions failed: upstream 401: {\"error\":\"bad key [redacted]\"}"},
  };
  for (const auto& c : cases) {
    engines.set_answer(c.answer);
    ::testing::internal::CaptureStderr();
    const std::string message = run();
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(core::starts_with(message, c.message)) << message;
    EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
    // Only failing cases are expected to log the failure line naming the site's domain.
    if (core::starts_with(c.message, "Suggestions failed")) {
      EXPECT_TRUE(testing::logged(log, "backlink suggestions failed", {"example.com"})) << log;
    }
  }
}

// Calls the task directly with an empty description and a state copy whose settings hold a single
// engine without web search. A 200 reply with no content and a refusal stop reason becomes an
// upstream error, which the task returns and also writes into the site's record.
TEST_F(SuggestionsTest, AnAnthropicRefusalIsTheUpstreamErrorOfStatus200) {
  core::Settings settings = *state.settings;
  settings.engines = {engines.engine("anthropic", "claude", false)};
  core::AppState anthropic = state;
  anthropic.settings = std::make_shared<const core::Settings>(settings);
  engines.set_answer([](const testing::EngineCall&) {
    return FakeResponse::json(
        R"({"type":"message","role":"assistant","content":[],"stop_reason":"refusal"})");
  });
  const db::Site site = *db::get_site(*state.db, "example.com");
  EXPECT_EQ(suggest_directories_task(anthropic, site, ""),
            "Suggestions failed: upstream 200: model declined to answer");
  EXPECT_EQ(read_suggest_status(*state.db, 7).message,
            "Suggestions failed: upstream 200: model declined to answer");
}

TEST_F(SuggestionsTest, RunningStatusGuardsTheRoute) {
  // The engine holds its answer until released: a second start meanwhile is refused.
  std::promise<void> release;
  auto released = release.get_future().share();
  // Every engine call blocks on the shared future, which keeps the first job running while the
  // route is asked again.
  engines.set_answer([released](const testing::EngineCall& call) {
    released.wait();
    return FakeResponse::json(testing::engine_reply(call.kind, "[]"));
  });
  EXPECT_EQ(suggest().status, 202);
  EXPECT_TRUE(read_suggest_status(*state.db, 7).running);
  const auto busy = suggest();
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, R"({"error":"suggestions are already running"})");
  // While the job waits, the backlinks overview reports the running flag and an empty message.
  const auto overview =
      json::parse(server->request("GET", "/api/sites/example.com/backlinks").body);
  EXPECT_EQ(overview["suggesting"], true);
  EXPECT_EQ(overview["suggest_message"], "");
  // Releasing and draining ends the first job, so the next run may start and makes the second
  // engine call.
  release.set_value();
  state.tasks->drain();
  EXPECT_EQ(run(), "0 new places found");
  EXPECT_EQ(engines.calls().size(), 2u);

  // A running record written more than 900 s ago no longer blocks.
  write_suggest_status(*state.db, 7, true, "");
  // Moves the record's at back by 901 s, one second past the 900 s limit, so the running flag
  // reads as stale.
  exec("UPDATE kv SET value = json_set(value, '$.at', " + std::to_string(core::now_unix() - 901) +
       ") WHERE key = 'backlinks:suggest:7'");
  EXPECT_FALSE(read_suggest_status(*state.db, 7).running);
  EXPECT_EQ(run(), "0 new places found");
}

// Eight threads try to start the same site at once; exactly one may see true, and the record is
// left running.
TEST_F(SuggestionsTest, OfStartsAtTheSameMomentOneWins) {
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      if (try_start_suggest_status(*state.db, 7)) ++started;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(started.load(), 1);
  EXPECT_TRUE(read_suggest_status(*state.db, 7).running);
}

// Covers a text/plain body with 415 and an unknown site with 404. Neither refusal writes a status
// record or calls an engine.
TEST_F(SuggestionsTest, RouteRefusals) {
  const auto not_json =
      server->request("POST", "/api/sites/example.com/backlinks/suggest", "x",
                      {{"Authorization", std::string("Bearer ") + testing::k_test_token},
                       {"Content-Type", "text/plain"}});
  EXPECT_EQ(not_json.status, 415);
  const auto unknown = server->request("POST", "/api/sites/nowhere.org/backlinks/suggest");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"site not found"})");
  EXPECT_EQ(db::kv_get(*state.db, "backlinks:suggest:7"), std::nullopt);
  EXPECT_TRUE(engines.calls().empty());
}

// A default test server has no engines configured, so the route answers 422 and names the
// environment variable pattern.
TEST(SuggestionsRoute, NeedsAnEngine) {
  testing::TestServer server;
  {
    auto conn = server.state().db->acquire();
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0)");
  }
  const auto r = server.request("POST", "/api/sites/example.com/backlinks/suggest");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"x({"error":"no AI engines configured (SEO_<ENGINE>_API_KEY)"})x");
}

}  // namespace
}  // namespace kestrune::backlinks
