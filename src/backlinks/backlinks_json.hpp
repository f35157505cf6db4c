// The JSON forms of the backlinks records.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backlinks/blocked.hpp"
#include "backlinks/links.hpp"
#include "backlinks/listings.hpp"
#include "backlinks/overview.hpp"
#include "backlinks/pages.hpp"
#include "backlinks/profile.hpp"
#include "backlinks/suggest_status.hpp"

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

// The backlinks overview: an object with sorted keys "authority_configured", "rows" (each row the
// members of directory_row_to_json with sorted keys, its links too), "site_authority" (null, or
// "checked_at", "rank" and "score", a score that is not finite as null), "suggest_message" and
// "suggesting".
std::string backlinks_overview_to_json(const std::vector<DirectoryListing>& rows,
                                       const std::optional<SiteAuthority>& site_authority,
                                       bool authority_configured, const SuggestStatus& suggest);

// The backlink pages as a compact JSON array of objects with the members "page", "live",
// "dofollow", "sources", "missing", "clicks", "impressions" and "position" in that order; each
// source and each missing listing an object with sorted keys.
std::string backlink_pages_to_json(const std::vector<BacklinkPage>& pages);

// The stored suggestion status record: compact, keys sorted ("at", "message", "running").
std::string suggest_record_to_json(const SuggestRecord& record);
// The record read back: none unless `text` is a JSON object. `at` is 0 unless it is an integer
// that fits 64 signed bits; `running` is true only for the JSON value true.
std::optional<SuggestRecord> suggest_record_from_json(std::string_view text);

// The blocked domains as a JSON array of objects with "domain", "reason" (null when none) and
// "created_at", in that order.
std::string blocked_domains_to_json(const std::vector<BlockedDomain>& rows);

}  // namespace kestrune::backlinks
