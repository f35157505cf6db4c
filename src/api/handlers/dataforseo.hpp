// The DataForSEO routes: the account settings (shown without the password, with the balance) and
// live search results.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/dataforseo: the status answer (null without settings).
Response api_get_dataforseo(const core::AppState& state, Request& request);
// PUT /api/dataforseo with {login, password, location_code, language_code, max_keywords} (each
// optional): merged over the settings in use, checked, saved; then the status answer.
Response api_put_dataforseo(const core::AppState& state, Request& request);
// DELETE /api/dataforseo: 204, whether or not a saved copy existed.
Response api_delete_dataforseo(const core::AppState& state, Request& request);
// POST /api/serp with {keyword}: the organic results [{rank, url, title, snippet}].
Response api_post_serp(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
