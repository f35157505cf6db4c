#include "mentions/runs.hpp"

#include <utility>
#include <vector>

#include "core/caught.hpp"
#include "core/fan_out.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/run_start.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "db/not_found.hpp"
#include "mentions/analysis.hpp"

namespace kestrune::mentions {

namespace {

constexpr std::string_view k_log_target = "kestrune::mentions";

// The values of one result row besides its run, prompt, engine and time.
struct ResultValues {
  bool mentioned = false;
  bool cited = false;
  std::optional<std::int64_t> brand_rank;
  std::string competitors = "[]";
  std::string urls = "[]";
  std::optional<std::string> answer;
  std::optional<std::string> error;
};

ResultValues values_of_answer(const db::Site& site, const EngineAnswer& answer) {
  const AnswerAnalysis analysis = analyze_answer(site, answer);
  ResultValues v;
  v.mentioned = analysis.mentioned;
  v.cited = analysis.cited;
  v.brand_rank = analysis.brand_rank;
  v.competitors = core::string_list_to_json(analysis.competitors);
  v.urls = core::string_list_to_json(analysis.urls);
  v.answer = std::string(core::take_chars(answer.text, k_stored_answer_chars));
  return v;
}

// One prompt and one engine of a run.
struct Pair {
  const Prompt* prompt;
  const core::Engine* engine;
};

}  // namespace

core::AppError no_engines_error() {
  return core::AppError::invalid("no AI engines configured (SEO_<ENGINE>_API_KEY)");
}

core::AppError no_active_prompt_error() {
  return core::AppError::invalid("add at least one active prompt first");
}

std::optional<core::DbError> mention_query_task(const core::AppState& state, const AskFn& ask,
                                                std::int64_t run_id, const db::Site& site,
                                                const Prompt& prompt, const core::Engine& engine) {
  ResultValues v;
  try {
    v = values_of_answer(site, ask(*state.http, engine, prompt.prompt));
  } catch (const core::AppError& e) {
    v = ResultValues{};
    v.error = e.text();  // ask_engine keeps the engine's key out of its error texts
  }
  try {
    auto conn = state.db->acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) return std::nullopt;  // the run notices at its end
    conn->execute(
        "INSERT INTO mention_results (run_id, prompt_id, engine, model, mentioned, cited, "
        "brand_rank, competitors, urls, answer, error, created_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run_id, prompt.id, engine.name, engine.model, v.mentioned ? 1 : 0, v.cited ? 1 : 0,
        v.brand_rank, v.competitors, v.urls, v.answer, v.error, core::now_unix());
    tx.commit();
  } catch (const core::DbError& e) {
    return e;
  }
  return std::nullopt;
}

namespace {

bool run_in_progress(db::Connection& conn, std::int64_t site_id) {
  auto st = conn.prepare(
      "SELECT COUNT(*) FROM mention_runs WHERE site_id = ? AND finished_at IS NULL AND "
      "started_at > ?");
  st.bind_all(site_id, core::now_unix() - k_run_stale_seconds);
  return st.step() && st.get_int64(0) > 0;
}

// A run row claimed for the site, with the active prompts read in the claiming transaction.
struct RunClaim {
  std::int64_t run_id = 0;
  std::vector<Prompt> prompts;
};

// Whether a start looks for a run of the site in progress (the API's) or not (commands, jobs).
enum class Guard { in_progress, none };

// In one transaction: none when `guard` looks for a run in progress and the site has one; else the
// site's active prompts (no_active_prompt_error when there are none) and a new run row. Throws
// AppError.
std::optional<RunClaim> claim_run_row(const core::AppState& state, const db::Site& site,
                                      Guard guard) {
  if (state.settings->engines.empty()) throw no_engines_error();
  try {
    auto conn = state.db->acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (guard == Guard::in_progress && run_in_progress(*conn, site.id)) return std::nullopt;
    RunClaim claim;
    {
      auto st = conn->prepare(
          "SELECT id, prompt, active, created_at FROM prompts WHERE site_id = ? AND active = 1 "
          "ORDER BY id");
      st.bind_all(site.id);
      while (st.step()) claim.prompts.push_back(prompt_from_row(st));
    }
    if (claim.prompts.empty()) throw no_active_prompt_error();
    auto st =
        conn->prepare("INSERT INTO mention_runs (site_id, started_at) VALUES (?, ?) RETURNING id");
    st.bind_all(site.id, core::now_unix());
    if (!st.step()) throw db::row_not_found();
    claim.run_id = st.get_int64(0);
    while (st.step()) {
    }
    tx.commit();
    return claim;
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

// Asks every prompt of the claim of every engine, then finishes the run row. When the site is gone
// its results are not stored and the finish touches no row; that is logged once and is no failure.
void run_claimed(const core::AppState& state, const db::Site& site, const RunClaim& claim,
                 const AskFn& ask) {
  const std::vector<core::Engine>& engines = state.settings->engines;
  const std::int64_t run_id = claim.run_id;
  std::vector<Pair> pairs;
  pairs.reserve(claim.prompts.size() * engines.size());
  for (const auto& prompt : claim.prompts)
    for (const auto& engine : engines) pairs.push_back({&prompt, &engine});

  const auto outcomes = core::fan_out(pairs, k_run_parallelism, [&](const Pair& pair) {
    return mention_query_task(state, ask, run_id, site, *pair.prompt, *pair.engine);
  });
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (!outcome.ok()) {
      // A task that died must still be seen: its pair has no row.
      core::log::warn(k_log_target, "mention result task failed",
                      {{"run", std::to_string(run_id)},
                       {"prompt", std::to_string(pairs[i].prompt->id)},
                       {"engine", pairs[i].engine->name},
                       {"error", *outcome.error}});
    } else if (const auto& failure = *outcome.value) {
      core::log::warn(k_log_target, "storing mention result failed",
                      {{"error", failure->display()}});
    }
  }

  try {
    auto conn = state.db->acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) {
      db::log_site_gone(site, "mention run");
      return;
    }
    conn->execute("UPDATE mention_runs SET finished_at = ? WHERE id = ? AND site_id = ?",
                  core::now_unix(), run_id, site.id);
    tx.commit();
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
}

}  // namespace

std::int64_t run_mentions(const core::AppState& state, const db::Site& site, const AskFn& ask) {
  const auto claim = claim_run_row(state, site, Guard::none);
  run_claimed(state, site, *claim, ask);
  return claim->run_id;
}

bool mention_run_in_progress(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  return run_in_progress(*conn, site_id);
}

std::optional<core::ClaimedRun> claim_mention_run(core::AppState state, db::Site site, AskFn ask) {
  auto claim = claim_run_row(state, site, Guard::in_progress);
  if (!claim) return std::nullopt;
  const auto pool = state.db;
  core::ClaimedRun::Steps steps;
  steps.name = "mention run";
  steps.log_failure = [domain = site.domain](const std::string& error) {
    core::log::warn("kestrune::api", "mention run failed", {{"site", domain}, {"error", error}});
  };
  // A run that never started leaves no row behind: there is nothing of it to show.
  steps.release = [pool, site, run_id = claim->run_id](const std::string&) {
    auto conn = pool->acquire();
    db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
    if (!db::site_unchanged(*conn, site)) return;
    conn->execute("DELETE FROM mention_runs WHERE id = ? AND site_id = ?", run_id, site.id);
    tx.commit();
  };
  steps.run = [state = std::move(state), site = std::move(site), claim = std::move(*claim),
               ask = std::move(ask)] { run_claimed(state, site, claim, ask); };
  return core::ClaimedRun(std::move(steps));
}

core::StartOutcome start_mention_run(const core::AppState& state, db::Site site) {
  return core::start_claimed(claim_mention_run(state, std::move(site)), *state.tasks);
}

}  // namespace kestrune::mentions
