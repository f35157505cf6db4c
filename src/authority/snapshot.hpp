// Authority snapshots: one `authority_history` row per tracked domain and UTC day, with the Open
// PageRank score and rank, the Ahrefs domain rating, the Moz domain authority and, for a site,
// the number of directory domains whose listing page links to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "db/pool.hpp"

namespace kestrune::authority {

// The log target of the snapshot's provider warnings.
inline constexpr std::string_view k_log_target = "kestrune::authority";

// The values gathered for one domain; absent ones are stored as NULL.
struct AuthorityValues {
  std::optional<double> opr;
  std::optional<std::int64_t> opr_rank;
  std::optional<double> ahrefs_dr;
  std::optional<double> moz_da;
  std::optional<std::int64_t> ref_domains;
};

// Every domain of `sites` and `watched_domains`, each once, ascending by bytes. Throws the
// database error.
std::vector<std::string> tracked_domains(db::Pool& pool);

// For the site registered under normalize_domain(domain): the number of distinct non-empty
// directory domains whose listing for the site has a found link. None when no site has that
// domain. Throws the database error.
std::optional<std::int64_t> site_ref_domains(db::Pool& pool, std::string_view domain);

// Snapshots normalize_domain(*domain) alone (site, watched or neither), or every tracked domain
// when no domain is given, and returns the number of domains (= rows written). Each configured
// provider is asked in turn (Open PageRank for all domains in batches of 100, then per domain
// Ahrefs and Moz); a provider that fails is logged as a warning ("open pagerank failed", "ahrefs
// failed", "moz failed") and leaves its values NULL. The rows of the UTC day are then upserted one
// by one, replacing that day's row of a domain. Throws only the database error: before anything is
// written when a read fails, after the rows before it when an upsert fails.
std::uint64_t snapshot_authority(const core::AppState& state,
                                 std::optional<std::string_view> domain);

}  // namespace kestrune::authority
