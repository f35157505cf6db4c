// A site's backlinks as a whole: the overview of every directory with its listing and authority,
// the check of all listings, the pages that earn links, and the places the owner or an AI engine
// adds.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites/{domain}/backlinks: 200 with the overview (every directory the site sees with its
// listing and authority, the site's own authority, whether Open PageRank is configured and the
// state of the suggestion job); 404 "site not found".
Response api_list_backlinks(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/backlinks/check: checks every checkable listing of the site within the
// request and answers 200 {"checked": n}, failed checks counted; 404 "site not found".
Response api_check_listings(const core::AppState& state, Request& request);

// GET /api/sites/{domain}/backlinks/pages: 200 with the pages that earn links or should, and
// their Search Console figures of the last 28 days; 404 "site not found".
Response api_backlink_pages(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/backlinks with a NewDirectory body: 201 with the directory as the site
// sees it (a URL the site already holds gives its stored row); 404 "site not found"; 422 "at most
// 500 custom entries per site" once the site owns 500, or add_directory's refusal.
Response api_add_directory(const core::AppState& state, Request& request);

// POST /api/sites/{domain}/backlinks/suggest with an optional SuggestBody ({"about": text}, read
// only with a Content-Type): starts the AI suggestion job and answers 202 {"status": "started"};
// 404 "site not found"; 422 without an engine; 409 "suggestions are already running".
Response api_suggest_directories(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
