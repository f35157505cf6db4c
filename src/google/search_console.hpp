// The Search Console calls made on the user's behalf from the admin API: the list of properties
// the connected account sees, and the submission of a site's sitemap.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::google {

inline constexpr const char* k_no_property_message = "set the site's Search Console property first";
inline constexpr const char* k_connect_first_message = "connect Google first";
inline constexpr const char* k_no_sitemap_message =
    "run a sitemap check first (or set the sitemap URL)";
inline constexpr const char* k_submission_refused_message =
    "Google refused the submission: reconnect Google to grant sitemap access (the old connection "
    "is read-only), and check the account owns the property";

// The `siteEntry` array of Google's site list as compact JSON text, element for element as Google
// sent it; "[]" when the answer has no such array. Throws AppError: Invalid
// k_google_not_configured when Google OAuth is not configured, the access token's failures,
// Http for a transport failure, Upstream for a status outside 2xx, Invalid "invalid JSON from
// upstream: {}".
std::string list_properties_json(const core::AppState& state);

// The sitemap to submit for the site: its stored sitemap URL, else the first sitemap file of its
// newest finished run without error; none when neither exists. Fails with AppError (Db) or
// DbError.
std::optional<std::string> sitemap_to_submit(db::Pool& pool, std::int64_t site_id);

// Submits the site's sitemap to Search Console (one PUT) and gives the submitted URLs. Refusals,
// first one wins, all AppError Invalid: k_no_property_message, k_connect_first_message (Google not
// configured or no refresh token stored), k_no_sitemap_message, k_submission_refused_message
// (Google answers 403). Also throws the access token's failures, Http for a transport failure,
// Upstream for another status outside 2xx, and database errors.
std::vector<std::string> submit_sitemap(const core::AppState& state, const db::Site& site);

// The sitemaps Search Console knows for the site's property, as the report's Google section in
// compact JSON: {"sitemaps": [...]} with the answer's `sitemap` elements unchanged (an empty array
// without one), or {"error": "..."} with the text of the first failure (token, address, transport,
// answer; a database error while getting the token included). None unless the site has a
// property, Google is configured and a refresh token is stored. Throws only the database errors
// of that first refresh-token lookup.
std::optional<std::string> google_sitemaps_json(const core::AppState& state, const db::Site& site);

}  // namespace kestrune::google
