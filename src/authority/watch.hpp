// Watched domains: any domain (a competitor, a client) whose authority is snapshotted beside the
// sites' own domains.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::authority {

// The bare domain of a domain or URL text: normalize_domain, cut at the first "/", "?" or "#",
// then at the first ":". None when the rest is empty, longer than 253 bytes, without a ".", holds
// a byte other than ASCII letters, digits, "-" and ".", or has a label that is empty, longer than
// 63 bytes, or begins or ends with "-". Pure.
std::optional<std::string> parse_watch_domain(std::string_view text);

// The invalid-input error for a text that parse_watch_domain refuses: "not a domain: {text}".
std::string not_a_domain_message(std::string_view text);

// Watches `domain` (already parsed); watching it again keeps its first time. Throws the database
// error.
void watch_domain(db::Pool& pool, std::string_view domain);

// Stops watching normalize_domain(domain): false when it was not watched (nothing changes).
// Otherwise its history is deleted too, unless a site has that domain (a site stays tracked).
// Separate statements, each committed by itself. Throws the database error.
bool unwatch_domain(db::Pool& pool, std::string_view domain);

}  // namespace kestrune::authority
