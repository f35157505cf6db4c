// The JSON forms of the backlinks records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "backlinks/profile.hpp"

namespace kestrune::backlinks {

// The compact JSON object of all 21 fields, in field order.
std::string profile_to_json(const Profile& profile);
// The profile read from JSON text: an object (unknown keys ignored, absent keys empty, every value
// a string, no key twice) or an array by field position; only white space may follow. None when
// the text does not decode that way.
std::optional<Profile> profile_from_json(std::string_view text);

}  // namespace kestrune::backlinks
