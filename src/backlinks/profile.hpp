// The submission profile of a site: the texts and links that directory submission forms ask for,
// kept once per site in the key/value store under "profile:{site id}".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::backlinks {

// 21 texts, always present (unset is the empty string), in the order of their JSON form.
struct Profile {
  std::string name;
  std::string url;
  std::string tagline;
  std::string description_short;
  std::string description_medium;
  std::string description_long;
  std::string categories;
  std::string keywords;
  std::string pricing;
  std::string email;
  std::string phone;
  std::string address;
  std::string country;
  std::string founded;
  std::string founder;
  std::string logo_url;
  std::string screenshot_url;
  std::string twitter;
  std::string linkedin;
  std::string github;
  std::string notes;

  bool operator==(const Profile&) const = default;
};

// One field of the profile: its JSON key, its member and how it is cleaned on save (a limit in
// characters for a text, or a URL when `limit` is 0).
struct ProfileField {
  std::string_view name;
  std::string Profile::*member;
  std::size_t limit;
  bool is_url() const { return limit == 0; }
};

inline constexpr std::size_t k_profile_field_count = 21;
// The fields in order: the order of the JSON object, of the JSON array form and of the checks.
const std::array<ProfileField, k_profile_field_count>& profile_fields();

// The trimmed text, cut to its first `limit` characters (Unicode scalar values).
std::string clip_profile_text(std::string_view text, std::size_t limit);
// The trimmed text as a normalised http(s) URL, or the empty string for a blank text. Throws
// AppError Invalid "invalid URL: {}" or "not an http(s) URL: {}" with the trimmed text.
std::string normalize_profile_url(std::string_view text);

// The stored profile of the site, or the default one (`url` "https://{domain}/", the rest empty)
// when none is stored or the stored text does not decode. Throws AppError (Db).
Profile load_profile(db::Pool& pool, const db::Site& site);
// Cleans every field in order, stores the result (replacing any stored profile whole) and returns
// it. Throws the first URL field's AppError (nothing stored) or AppError (Db).
Profile save_profile(db::Pool& pool, std::int64_t site_id, const Profile& profile);

}  // namespace kestrune::backlinks
