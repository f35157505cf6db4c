/*
 * Handles a site's buyer-prompt and AI-mention routes. Each handler reads its path (and body, if
 * any), resolves the site with require_site, then delegates to the mentions module and serialises
 * its result. Where a body is read, that happens before the site lookup, so a malformed body is
 * refused before an unknown domain is reported. Starting a run hands the site over to
 * mentions::start_mention_run. The report handler pairs the stored report with a separately read
 * in-progress flag.
 */
#include "api/handlers/mentions.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "mentions/mentions_json.hpp"
#include "mentions/prompts.hpp"
#include "mentions/report.hpp"
#include "mentions/runs.hpp"

namespace kestrune::api::handlers {

namespace {

// The POST body of a new prompt, read through k_new_prompt as a record with the single member
// `prompt`.
struct NewPrompt {
  std::string prompt;
};
const RecordSpec<NewPrompt> k_new_prompt =
    record<NewPrompt>("NewPrompt", {field("prompt", &NewPrompt::prompt)});

struct PromptUpdate {
  bool active = false;
};
const RecordSpec<PromptUpdate> k_prompt_update =
    record<PromptUpdate>("PromptUpdate", {field("active", &PromptUpdate::active)});

// Shared by update and delete, where the mentions module reports a missing prompt only by
// returning false.
ApiError prompt_not_found() { return ApiError(404, "prompt not found"); }

}  // namespace

Response api_get_prompts(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  return Response::json(200, mentions::prompts_to_json(mentions::list_prompts(*state.db, site.id)));
}

Response api_add_prompt(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const NewPrompt body = read_json(request, k_new_prompt);
  const db::Site site = require_site(state, domain);
  const auto stored = mentions::add_prompt_capped(*state.db, site.id, body.prompt);
  return Response::json(201, mentions::prompt_to_json(stored));
}

Response api_update_prompt(const core::AppState& state, Request& request) {
  const auto [domain, id] = read_path_text_id(request);
  const PromptUpdate body = read_json(request, k_prompt_update);
  const db::Site site = require_site(state, domain);
  // Both the site id and the prompt id go to set_prompt_active, and any false result becomes the
  // 404.
  if (!mentions::set_prompt_active(*state.db, site.id, id, body.active)) throw prompt_not_found();
  return Response::empty(204);
}

Response api_delete_prompt(const core::AppState& state, Request& request) {
  const auto [domain, id] = read_path_text_id(request);
  const db::Site site = require_site(state, domain);
  if (!mentions::delete_prompt(*state.db, site.id, id)) throw prompt_not_found();
  return Response::empty(204);
}

Response api_start_mention_run(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  // The site is moved into the run. Only the already_running outcome becomes a 409 here; the 422
  // refusals listed for this route are not raised in this handler.
  if (mentions::start_mention_run(state, std::move(site)) == core::StartOutcome::already_running)
    throw ApiError(409, mentions::k_run_in_progress_message);
  return Response::json(202, mentions::run_started_json());
}

Response api_get_mentions(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  const auto report = mentions::mentions_report(*state.db, site);
  // The running flag is queried separately, after the report is built, so it reflects the moment
  // of this read.
  const bool running = mentions::mention_run_in_progress(*state.db, site.id);
  return Response::json(200, mentions::mentions_report_to_json(report, running));
}

}  // namespace kestrune::api::handlers
