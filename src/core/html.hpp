// Scanning of HTML text without building a tree: the attributes of one tag, and the host-and-path
// key by which page URLs are compared. Shared by the sitemap page check and the link extraction.
// Every pattern runs in linear time (RE2), so no page can make a scan blow up.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// The value of the first attribute of `tag` (normally the text of one tag) whose name equals
// `name` without regard to ASCII case; a name must follow white space and is made of letters, ":"
// and "-". The value is written in double quotes, single quotes or bare (up to white space or
// ">"); "&amp;" in it reads "&", no other entity is decoded. An empty quoted value is present.
std::optional<std::string> html_attr(std::string_view tag, std::string_view name);

// The comparison key of a page URL: normalize_domain of its host followed by its path without
// trailing "/" ("/" when nothing is left). Scheme, port, user, query and fragment play no part.
// None when the trimmed text is not an absolute URL with a host.
std::optional<std::string> url_key(std::string_view text);

// A character class of the Unicode White_Space characters, for RE2 patterns (RE2's \s is ASCII).
inline constexpr const char* k_re2_white_space_class =
    "[\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}]";

}  // namespace kestrune::core
