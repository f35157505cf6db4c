/*
 * Reads and replaces a site's submission profile. The body spec is built from
 * backlinks::profile_fields, so the accepted members follow the profile's own field list. Every
 * field is defaulted, which is why an absent field arrives empty and clears the stored value on
 * save.
 */
#include "api/handlers/profile.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "backlinks/backlinks_json.hpp"
#include "backlinks/profile.hpp"

namespace kestrune::api::handlers {

namespace {

// Every field is a string that may be absent (left empty), in the profile's field order.
RecordSpec<backlinks::Profile> make_profile_spec() {
  // One FieldSpec per profile_fields entry, in that order, which is also the order the array form
  // of the body is read in.
  std::vector<FieldSpec<backlinks::Profile>> fields;
  for (const auto& f : backlinks::profile_fields())
    fields.push_back(defaulted(field(f.name, f.member)));
  return record<backlinks::Profile>("Profile", std::move(fields));
}

const RecordSpec<backlinks::Profile>& profile_spec() {
  // Built once on first use as a function-local static, then reused by every save.
  static const RecordSpec<backlinks::Profile> spec = make_profile_spec();
  return spec;
}

}  // namespace

Response api_get_profile(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  return Response::json(200, backlinks::profile_to_json(backlinks::load_profile(*state.db, site)));
}

Response api_save_profile(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  // The body is read before the site lookup, so a bad body is refused before a 404 for an unknown
  // site.
  const backlinks::Profile body = read_json(request, profile_spec());
  const db::Site site = require_site(state, domain);
  const auto stored = backlinks::save_profile(*state.db, site.id, body);
  return Response::json(200, backlinks::profile_to_json(stored));
}

}  // namespace kestrune::api::handlers
