// Mention runs: every active prompt of a site put to every configured AI engine, each answer
// analysed and stored as one row of `mention_results` under one row of `mention_runs`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_state.hpp"
#include "core/error.hpp"
#include "core/run_start.hpp"
#include "db/sites.hpp"
#include "mentions/engines.hpp"
#include "mentions/prompts.hpp"

namespace kestrune::mentions {

// Engine requests of one run in flight at most; each run has its own bound.
inline constexpr std::size_t k_run_parallelism = 4;
// Characters (Unicode scalar values) of an answer that are stored; the analysis sees all of it.
inline constexpr std::size_t k_stored_answer_chars = 20000;
// A run unfinished for this many seconds no longer blocks a new start.
inline constexpr std::int64_t k_run_stale_seconds = 3600;

// Invalid "no AI engines configured (SEO_<ENGINE>_API_KEY)".
core::AppError no_engines_error();
// Invalid "add at least one active prompt first".
core::AppError no_active_prompt_error();

// How a run asks one engine one question; ask_engine unless a test replaces it.
using AskFn = std::function<EngineAnswer(const core::HttpClient& client, const core::Engine& engine,
                                         std::string_view prompt)>;

// One prompt put to one engine within run `run_id`: asks, analyses and inserts the result row (an
// engine failure is stored as the row's error text). Gives the database error of the insert, or
// none once the row is stored. Anything else it throws is a fault of the task itself.
std::optional<core::DbError> mention_query_task(const core::AppState& state, const AskFn& ask,
                                                std::int64_t run_id, const db::Site& site,
                                                const Prompt& prompt, const core::Engine& engine);

// The refusal of a start while a run of the site is in progress.
inline constexpr const char* k_run_in_progress_message = "a run is already in progress";

// Claims a run of the site and gives it, to start in the background or run in the calling thread;
// none, changing nothing, while a run of the site is in progress (mention_run_in_progress). The
// claim is one transaction: the check, the read of the active prompts (in id order) and the insert
// of the run row, so of any number of claims at once, in this process or another, one wins.
// Refusals that change nothing: no_engines_error() (checked first), no_active_prompt_error(). The
// run asks every claimed prompt of every configured engine (in settings order) with at most
// k_run_parallelism requests in flight, waits for all of them and stamps the run finished. A result
// that cannot be stored is logged as the warning "storing mention result failed" (`error`); a task
// that fails otherwise as "mention result task failed" (`run`, `prompt`, `engine`, `error`);
// neither fails the run. When the site is gone (db::site_unchanged) its results are not stored and
// the finish updates no row: the warning "site gone, run results dropped" is logged once and the
// run ends as any other. In the background a failure is logged as the warning "mention run failed"
// with `site` and `error`, and the run stays unfinished; a run that never starts deletes its run
// row. Throws AppError (Db) when the claim cannot be read or written, or the finish fails.
std::optional<core::ClaimedRun> claim_mention_run(core::AppState state, db::Site site,
                                                  AskFn ask = ask_engine);

// Claims a run and starts it in the background; already_running changes nothing.
core::StartOutcome start_mention_run(const core::AppState& state, db::Site site);

// Inserts a run row without looking for a run in progress (so it may overlap one of the API or of
// a job) and performs the run in the calling thread, giving the run's id. The refusals and the run
// are claim_mention_run's; throws them and the run's failure.
std::int64_t run_mentions(const core::AppState& state, const db::Site& site,
                          const AskFn& ask = ask_engine);

// True when the site has a run that is unfinished and started less than k_run_stale_seconds ago.
// Throws DbError.
bool mention_run_in_progress(db::Pool& pool, std::int64_t site_id);

}  // namespace kestrune::mentions
