// The AI-mention routes of a site: its buyer prompts, the start of a mention run and the report.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites/{domain}/prompts: 200, every prompt of the site in id order.
Response api_get_prompts(const core::AppState& state, Request& request);
// POST /api/sites/{domain}/prompts {"prompt": text}: 201, the stored (or reactivated) prompt;
// 422 "at most 100 prompts per site" or "prompt must be 5–500 characters". The body is read
// before the site is looked up.
Response api_add_prompt(const core::AppState& state, Request& request);
// PATCH /api/sites/{domain}/prompts/{id} {"active": bool}: 204; 404 "prompt not found".
Response api_update_prompt(const core::AppState& state, Request& request);
// DELETE /api/sites/{domain}/prompts/{id}: 204 (its mention results go with it); 404 "prompt not
// found".
Response api_delete_prompt(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/mentions/run: 202 {"status":"started"} once the run is handed to the
// background; refused, in this order, with 422 (no engine), 409 "a run is already in progress"
// and 422 (no active prompt).
Response api_start_mention_run(const core::AppState& state, Request& request);
// GET /api/sites/{domain}/mentions: 200, the mentions report with `running`.
Response api_get_mentions(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
