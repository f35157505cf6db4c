// The Search Console sync: a site's performance rows (day x query x page) of a window ending
// yesterday, fetched chunk by chunk and page by page, then written over the window's stored rows
// in one transaction. Each finished attempt leaves one gsc_syncs row and its run registry entry
// (key gsc::sync_run_key).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app_state.hpp"
#include "core/run_registry.hpp"
#include "core/run_start.hpp"
#include "db/sites.hpp"
#include "gsc/sync_window.hpp"

namespace kestrune::google {

// Rows asked for per query page, and the most rows one chunk gathers before it stops paging.
inline constexpr std::uint64_t k_gsc_page_rows = 25'000;
inline constexpr std::uint64_t k_chunk_row_cap = 500'000;

// A sync registered as running: its window, its key in the run registry and the entry its
// registration replaced (put back when the run never starts).
struct SyncClaim {
  gsc::SyncWindow window;
  std::string key;
  std::optional<core::RunProgress> replaced;
};

// Registers a sync of the window of sync_days(days) days ending yesterday (UTC) as running.
// Refusals that change nothing: Invalid "site has no Search Console property", Invalid "a sync is
// already running for this site" (the site's registry entry is running).
SyncClaim claim_sync(const core::AppState& state, const db::Site& site, std::uint32_t days);

// Runs a claimed sync and returns the number of rows fetched (a row replaced by a later one with
// the same day, query and page counts too). Any failure (token, request, answer, database) ends
// the sync with gsc_rows unchanged, finishes the registry entry with the error's display text and
// records it in gsc_syncs with rows 0; it is then thrown as AppError. A failure to write the
// gsc_syncs row is thrown in place of the result. When the site is gone by the time the rows are
// written (deleted, perhaps registered again), nothing is written, the registry entry ends with
// db::k_site_gone_message and that text is thrown as AppError (Invalid).
std::uint64_t run_claimed_sync(const core::AppState& state, const db::Site& site,
                               const SyncClaim& claim);

// claim_sync then run_claimed_sync, in the calling thread.
std::uint64_t sync_site(const core::AppState& state, const db::Site& site, std::uint32_t days);

// Claims a sync (throwing claim_sync's refusals) as a run to start in the background or in the
// calling thread. A background failure is logged as the warning "search console sync failed" with
// the site's domain and the error; a run that never starts puts back the registry entry its
// claim replaced, so nothing of it shows.
core::ClaimedRun claim_gsc_sync(core::AppState state, db::Site site, std::uint32_t days);

// Days of a site's first sync (the longest window) and of every later one started without `days`.
inline constexpr std::uint32_t k_first_sync_days = 480;
inline constexpr std::uint32_t k_later_sync_days = 28;

// Starts a background sync of the site over `days` days (without: 480 when the site has no stored
// rows, else 28) and gives the days. Refusals that change nothing, in this order (Invalid): "set
// the site's Search Console property first", "connect Google first" (no OAuth client or no
// refresh token), "a sync is already running for this site".
std::uint32_t start_gsc_sync(const core::AppState& state, db::Site site,
                             std::optional<std::uint32_t> days);

}  // namespace kestrune::google
