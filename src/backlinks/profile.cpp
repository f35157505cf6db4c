/*
 * Keeps a site's submission profile as one JSON text in the key/value store. profile_fields drives
 * the cleaning in save_profile, and its order gives the JSON form. load_profile falls back to a
 * profile holding only the site's https URL when nothing stored decodes.
 */
#include "backlinks/profile.hpp"

#include <fmt/format.h>

#include "backlinks/backlinks_json.hpp"
#include "core/fetch.hpp"
#include "core/text.hpp"
#include "db/kv.hpp"

namespace kestrune::backlinks {

namespace {

// Each site has its own key, e.g. site 12 is stored under "profile:12".
std::string profile_key(std::int64_t site_id) { return fmt::format("profile:{}", site_id); }

}  // namespace

const std::array<ProfileField, k_profile_field_count>& profile_fields() {
  // There are 21 entries, one per Profile member. A limit of 0 marks a URL field, which is
  // normalised instead of clipped.
  static const std::array<ProfileField, k_profile_field_count> fields{{
      {"name", &Profile::name, 120},
      {"url", &Profile::url, 0},
      {"tagline", &Profile::tagline, 200},
      {"description_short", &Profile::description_short, 160},
      {"description_medium", &Profile::description_medium, 500},
      {"description_long", &Profile::description_long, 3000},
      {"categories", &Profile::categories, 300},
      {"keywords", &Profile::keywords, 300},
      {"pricing", &Profile::pricing, 300},
      {"email", &Profile::email, 200},
      {"phone", &Profile::phone, 50},
      {"address", &Profile::address, 300},
      {"country", &Profile::country, 80},
      {"founded", &Profile::founded, 20},
      {"founder", &Profile::founder, 120},
      {"logo_url", &Profile::logo_url, 0},
      {"screenshot_url", &Profile::screenshot_url, 0},
      {"twitter", &Profile::twitter, 0},
      {"linkedin", &Profile::linkedin, 0},
      {"github", &Profile::github, 0},
      {"notes", &Profile::notes, 2000},
  }};
  return fields;
}

std::string clip_profile_text(std::string_view text, std::size_t limit) {
  return std::string(core::take_chars(core::trim_ws(text), limit));
}

std::string normalize_profile_url(std::string_view text) {
  const std::string_view trimmed = core::trim_ws(text);
  // A blank text stays empty instead of failing the parse, so a URL field can be cleared.
  if (trimmed.empty()) return {};
  return core::parse_http_url(trimmed).href();
}

Profile load_profile(db::Pool& pool, const db::Site& site) {
  if (auto stored = db::kv_get(pool, profile_key(site.id))) {
    // A stored text that no longer decodes is passed over for the default profile and left in the
    // store as it is.
    if (auto profile = profile_from_json(*stored)) return *profile;
  }
  Profile fallback;
  fallback.url = fmt::format("https://{}/", site.domain);
  return fallback;
}

Profile save_profile(db::Pool& pool, std::int64_t site_id, const Profile& profile) {
  // Fields in order, so that the first bad URL field is the one reported.
  Profile clean;
  for (const auto& f : profile_fields()) {
    const std::string& value = profile.*f.member;
    // A bad URL throws here, before kv_set, so nothing is stored; clipping a text field never
    // throws.
    clean.*f.member = f.is_url() ? normalize_profile_url(value) : clip_profile_text(value, f.limit);
  }
  db::kv_set(pool, profile_key(site_id), profile_to_json(clean));
  return clean;
}

}  // namespace kestrune::backlinks
