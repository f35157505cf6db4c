// The Open PageRank scores of every directory domain and every site domain, kept in `authority`
// (one row per domain), which the directory listings read.
#pragma once

#include <cstdint>

#include "core/app_state.hpp"

namespace kestrune::authority {

// Scores the domains of "SELECT domain FROM directories WHERE domain != '' UNION SELECT domain
// FROM sites" (as stored, in query order), 100 to an Open PageRank request, one request after
// another, and upserts each usable answer entry under normalize_domain of its domain, each upsert
// committed by itself. Returns the number of upserts (an entry repeated in an answer counts
// twice). Throws AppError Invalid k_no_opr_key without the key (before anything is read or sent),
// the request's AppError (later batches are not requested; earlier rows stay written), or the
// database error.
std::uint64_t refresh_directory_authority(const core::AppState& state);

}  // namespace kestrune::authority
