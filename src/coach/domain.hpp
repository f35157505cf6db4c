// The domain the coach works on: its own cleaning rule and the built-in default.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::coach {

// The host name of the maker's own web site: what the coach audits when it is given no domain,
// or one that cleans to nothing (the routes, the strategy and the `coach` command alike).
inline constexpr std::string_view k_default_coach_domain = "example.com";

// The coach's domain rule: core::clean_report_domain of `text` (trimmed, "http://" then
// "https://" prefixes removed, trailing "/" removed, Unicode lower-cased; "www." and a path
// stay), or k_default_coach_domain when that leaves nothing.
std::string normalize_coach_domain(std::string_view text);

}  // namespace kestrune::coach
