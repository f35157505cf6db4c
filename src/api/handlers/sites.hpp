// The site endpoints: list, register, edit and remove the sites every feature works on.
#pragma once

#include "api/http.hpp"
#include "core/app_state.hpp"

namespace kestrune::api::handlers {

// GET /api/sites: 200, every site (keys sorted) with its `last_sync`, ordered by domain.
Response api_list_sites(const core::AppState& state, Request& request);
// POST /api/sites, body {"domain": ...}: 201 with the new or already registered site; 422
// "invalid domain" when the normalised domain fails sites::valid_site_domain.
Response api_add_site(const core::AppState& state, Request& request);
// PATCH /api/sites/{domain}, body with optional gsc_property, brand_terms, competitors: 200 with
// the site as stored (read back by its stored domain); absent or null members keep their value.
Response api_update_site(const core::AppState& state, Request& request);
// DELETE /api/sites/{domain}: 204, or 404 "site not found". Also removes the key/value entries
// keyed by the site's id, so a later site that gets the same id inherits nothing.
Response api_delete_site(const core::AppState& state, Request& request);

}  // namespace kestrune::api::handlers
