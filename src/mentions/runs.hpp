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
#include "db/sites.hpp"
#include "mentions/engines.hpp"
#include "mentions/prompts.hpp"

namespace kestrune::mentions {

// Engine requests of one run in flight at most; each run has its own bound.
inline constexpr std::size_t k_run_parallelism = 4;
// Characters (Unicode scalar values) of an answer that are stored; the analysis sees all of it.
inline constexpr std::size_t k_stored_answer_chars = 20000;
// A run unfinished for this many seconds no longer blocks a new start through the admin API.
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

// Performs one run for the site and gives the new run's id: inserts the run row, asks every
// active prompt (in id order) of every configured engine (in settings order) with at most
// k_run_parallelism requests in flight, waits for all of them and stamps the run finished. A
// result that cannot be stored is logged as the warning "storing mention result failed" (`error`);
// a task that fails otherwise as "mention result task failed" (`run`, `prompt`, `engine`,
// `error`); neither fails the run. Throws AppError: no_engines_error() (nothing read or written),
// no_active_prompt_error() (nothing written), Db when reading the prompts, inserting the run row
// or the final update fails (after the final update fails, the run stays unfinished).
std::int64_t run_mentions(const core::AppState& state, const db::Site& site,
                          const AskFn& ask = ask_engine);

// True when the site has a run that is unfinished and started less than k_run_stale_seconds ago.
// Throws DbError.
bool mention_run_in_progress(db::Pool& pool, std::int64_t site_id);

// The run registry's key of the site's mention runs started in the background.
std::string mention_run_key(std::int64_t site_id);

// Hands run_mentions for the site to the task pool and returns true at once; false, starting
// nothing, while a run of the site started this way is still in the run registry (two starts that
// both passed mention_run_in_progress). A failure of the run is logged as the warning "mention run
// failed" with `site` and `error`, and kept with the registry entry.
bool start_mention_run(core::AppState state, db::Site site);

}  // namespace kestrune::mentions
