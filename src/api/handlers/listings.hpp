// A site's listings on the directories: the link check of one listing, the owner's edits, and the
// removal of a directory of the site's own.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// POST /api/sites/{domain}/backlinks/{id}/check: 200 with the listing after its link check (a
// failed fetch shows in its `check_error`); 404 "site not found" or "not found"; 422 "set the
// listing URL first".
Response api_check_listing(const core::AppState& state, Request& request);

// PATCH /api/sites/{domain}/backlinks/{id} with a ListingUpdate (status, product, listing_url,
// notes, target_url; each an optional string): 200 with the listing as stored; 404 "site not
// found" or "not found"; 422 for a target page off the site, an unknown status or a bad URL.
Response api_update_listing(const core::AppState& state, Request& request);

// DELETE /api/sites/{domain}/backlinks/{id}: 204 when the site's own directory was deleted; 404
// "not found (catalog entries can only be skipped)" otherwise.
Response api_delete_directory(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
