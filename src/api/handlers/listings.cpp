/*
 * Handles single listings of a site. Each handler reads the domain and the numeric id from the
 * path and resolves the site. It then checks, updates or deletes that listing. An empty result
 * from check or update becomes a shared 404 through listing_not_found, and a false result from
 * delete becomes a 404 with its own text.
 */
#include "api/handlers/listings.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "backlinks/backlinks_json.hpp"
#include "backlinks/listing_check.hpp"
#include "backlinks/listing_updates.hpp"

namespace kestrune::api::handlers {

namespace {

using backlinks::ListingUpdate;

// Maps each JSON key to the ListingUpdate member of the same name.
const RecordSpec<ListingUpdate> k_listing_update = record<ListingUpdate>(
    "ListingUpdate",
    {field("status", &ListingUpdate::status), field("product", &ListingUpdate::product),
     field("listing_url", &ListingUpdate::listing_url), field("notes", &ListingUpdate::notes),
     field("target_url", &ListingUpdate::target_url)});

// Gives the check and update routes the same 404 answer.
ApiError listing_not_found() { return ApiError(404, "not found"); }

}  // namespace

Response api_check_listing(const core::AppState& state, Request& request) {
  // read_path_text_id yields both path values at once, unpacked here by a structured binding.
  const auto [domain, id] = read_path_text_id(request);
  const db::Site site = require_site(state, domain);
  const auto listing = backlinks::check_listing(state, site, id);
  if (!listing) throw listing_not_found();
  return Response::json(200, backlinks::directory_row_to_json(*listing));
}

Response api_update_listing(const core::AppState& state, Request& request) {
  const auto [domain, id] = read_path_text_id(request);
  // The body is parsed before the site lookup, so a malformed body is reported even for an unknown
  // domain.
  const ListingUpdate body = read_json(request, k_listing_update);
  const db::Site site = require_site(state, domain);
  const auto listing = backlinks::update_listing(*state.db, site, id, body);
  if (!listing) throw listing_not_found();
  return Response::json(200, backlinks::directory_row_to_json(*listing));
}

Response api_delete_directory(const core::AppState& state, Request& request) {
  const auto [domain, id] = read_path_text_id(request);
  const db::Site site = require_site(state, domain);
  // Any false result answers 404. The text tells the client to skip catalog entries rather than
  // delete them.
  if (!backlinks::delete_site_directory(*state.db, site.id, id))
    throw ApiError(404, "not found (catalog entries can only be skipped)");
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
