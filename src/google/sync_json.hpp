// The Search Console sync's JSON forms: the last recorded sync and the running sync's progress.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "core/run_registry.hpp"
#include "gsc/last_sync.hpp"

namespace kestrune::google {

// {"end_date","error","ran_at","rows","start_date"} (keys sorted), or null when none.
nlohmann::json last_sync_json(const std::optional<gsc::LastSync>& sync);
// The sync state of a site: {"last_sync": ..., "progress": ...}, each null when none; compact.
std::string sync_state_to_json(const std::optional<gsc::LastSync>& last,
                               const std::optional<core::RunProgress>& progress);
// The answer to a started sync: {"days": n, "status": "started"}; compact.
std::string sync_started_to_json(std::uint32_t days);

}  // namespace kestrune::google
