// Blocked directory domains: one global list of domains (with their subdomains) whose directories
// are removed everywhere, with their listings, and never offered again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::backlinks {

struct BlockedDomain {
  std::string domain;  // normalised, holds a "."
  std::optional<std::string> reason;
  std::int64_t created_at = 0;  // the first time the domain was blocked
};

// True when the block on `blocked` covers `domain` (a normalised host): the same domain or one of
// its subdomains. Trailing dots of `domain` are left out of the comparison: "evil.test." names
// the same host as "evil.test". Every check against the blocked list uses this one rule.
bool is_covered_by_block(std::string_view domain, std::string_view blocked);

// The domain a block request names: the normalised host of `text` read as a URL, or else as
// "https://" followed by it, without trailing dots. None when neither gives a host, or the host
// holds no ".".
std::optional<std::string> blocked_domain_from_text(std::string_view text);

// Every blocked domain, in byte order of the domain. Throws DbError.
std::vector<BlockedDomain> list_blocked_domains(db::Pool& pool);

// Blocks the domain `text` names (a new reason replaces the old one, none included; the first
// block's time stays) and, in the same transaction, deletes every directory whose domain is that
// domain or lies under it, for every site, with their listings. Gives the number of directories
// deleted. Throws AppError Invalid "invalid domain: {text}" (nothing written) and DbError.
std::uint64_t block_domain(db::Pool& pool, std::string_view text,
                           const std::optional<std::string>& reason);

// Removes normalize_domain(text), without trailing dots, from the list and then refreshes the
// directory catalog, which brings back the catalog's entries on it as new rows; the refresh runs
// also when the domain was not on the list. True when a row was removed. Throws DbError.
bool unblock_domain(db::Pool& pool, std::string_view text);

}  // namespace kestrune::backlinks
