// The JSON forms of the backlinks records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backlinks/blocked.hpp"
#include "backlinks/links.hpp"
#include "backlinks/listings.hpp"
#include "backlinks/profile.hpp"

namespace kestrune::backlinks {

// The compact JSON object of all 21 fields, in field order.
std::string profile_to_json(const Profile& profile);
// The profile read from JSON text: an object (unknown keys ignored, absent keys empty, every value
// a string, no key twice) or an array by field position; only white space may follow. None when
// the text does not decode that way.
std::optional<Profile> profile_from_json(std::string_view text);

// The found links as stored in `listings.link_targets`: a compact JSON array of objects with the
// members "url", "rel" and "anchor" in that order ("[]" when there are none).
std::string found_links_to_json(const std::vector<FoundLink>& links);
// The stored form read back: an array of objects each holding "url", "rel" and "anchor" once, as
// strings (other members ignored). None when the text does not decode that way.
std::optional<std::vector<FoundLink>> found_links_from_json(std::string_view text);

// A listing as the admin API answers it: a compact JSON object with the 22 members in field order,
// absent values as null ("authority" also null when not finite), "links" always an array.
std::string directory_row_to_json(const DirectoryListing& listing);

// The blocked domains as a JSON array of objects with "domain", "reason" (null when none) and
// "created_at", in that order.
std::string blocked_domains_to_json(const std::vector<BlockedDomain>& rows);

}  // namespace kestrune::backlinks
