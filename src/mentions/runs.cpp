#include "mentions/runs.hpp"

#include <utility>
#include <vector>

#include "core/caught.hpp"
#include "core/fan_out.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/run_registry.hpp"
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
    conn->execute(
        "INSERT INTO mention_results (run_id, prompt_id, engine, model, mentioned, cited, "
        "brand_rank, competitors, urls, answer, error, created_at)\n"
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        run_id, prompt.id, engine.name, engine.model, v.mentioned ? 1 : 0, v.cited ? 1 : 0,
        v.brand_rank, v.competitors, v.urls, v.answer, v.error, core::now_unix());
  } catch (const core::DbError& e) {
    return e;
  }
  return std::nullopt;
}

std::int64_t run_mentions(const core::AppState& state, const db::Site& site, const AskFn& ask) {
  const std::vector<core::Engine>& engines = state.settings->engines;
  if (engines.empty()) throw no_engines_error();

  std::vector<Prompt> active;
  try {
    for (auto& p : list_prompts(*state.db, site.id))
      if (p.active) active.push_back(std::move(p));
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
  if (active.empty()) throw no_active_prompt_error();

  std::int64_t run_id = 0;
  try {
    auto conn = state.db->acquire();
    auto st =
        conn->prepare("INSERT INTO mention_runs (site_id, started_at) VALUES (?, ?) RETURNING id");
    st.bind_all(site.id, core::now_unix());
    if (!st.step()) throw db::row_not_found();
    run_id = st.get_int64(0);
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }

  std::vector<Pair> pairs;
  pairs.reserve(active.size() * engines.size());
  for (const auto& prompt : active)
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
    conn->execute("UPDATE mention_runs SET finished_at = ? WHERE id = ?", core::now_unix(), run_id);
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
  return run_id;
}

bool mention_run_in_progress(db::Pool& pool, std::int64_t site_id) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COUNT(*) FROM mention_runs WHERE site_id = ? AND finished_at IS NULL AND "
      "started_at > ?");
  st.bind_all(site_id, core::now_unix() - k_run_stale_seconds);
  return st.step() && st.get_int64(0) > 0;
}

std::string mention_run_key(std::int64_t site_id) { return "mentions:" + std::to_string(site_id); }

bool start_mention_run(core::AppState state, db::Site site) {
  const std::string key = mention_run_key(site.id);
  core::RunProgress progress;
  progress.started_at = core::now_unix();
  if (!state.runs->try_start(key, std::move(progress))) return false;
  const auto tasks = state.tasks;
  const auto runs = state.runs;
  try {
    tasks->submit(
        [state = std::move(state), site = std::move(site), key] {
          std::optional<std::string> error;
          try {
            run_mentions(state, site);
          } catch (...) {
            error = core::caught_error().text();
            core::log::warn("kestrune::api", "mention run failed",
                            {{"site", site.domain}, {"error", *error}});
          }
          state.runs->finish(key, core::now_unix(), std::move(error));
        },
        "mention run");
  } catch (...) {
    runs->finish(key, core::now_unix(), core::caught_error().text());
    throw;
  }
  return true;
}

}  // namespace kestrune::mentions
