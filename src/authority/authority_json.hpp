// The JSON forms of the authority records. Objects are written with their members in name order;
// a real value that is NULL or not finite is written as null, a whole real with ".0" (4.0).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "authority/history.hpp"

namespace kestrune::authority {

// The history rows as a compact JSON array, oldest first.
std::string history_to_json(const std::vector<AuthorityHistoryRow>& rows);
// The summaries as a JSON array: compact, or indented by `indent` spaces per level when >= 0.
std::string summaries_to_json(const std::vector<AuthoritySummary>& summaries, int indent = -1);
// {"domain": domain, "history": rows}, in this order: the answer to watching a domain.
std::string watched_to_json(std::string_view domain, const std::vector<AuthorityHistoryRow>& rows);
// {"domains": count}: the answer to a refresh or a snapshot.
std::string domains_count_to_json(std::uint64_t count);

}  // namespace kestrune::authority
