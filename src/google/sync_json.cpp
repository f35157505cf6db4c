/*
 * Builds the JSON texts of the Search Console sync: the last recorded sync, the progress of a
 * running sync as kept in the run registry, and the answer to a newly started sync. progress_json
 * renames the registry's generic fields to sync terms (done to chunks_done, items to rows, first
 * and last to start_date and end_date), and sync_state_to_json nests both objects, null when
 * absent, before core::dump_json serialises them.
 */
#include "google/sync_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::google {

namespace {

// A sync's run counts chunks (done, total) and rows (items) over its days (first, last).
nlohmann::json progress_json(const core::RunProgress& p) {
  return {{"chunks_done", p.done},
          {"chunks_total", p.total},
          {"current", core::json_or_null(p.current)},
          {"end_date", p.last},
          {"error", core::json_or_null(p.error)},
          {"finished_at", core::json_or_null(p.finished_at)},
          {"rows", p.items},
          {"running", p.running},
          {"start_date", p.first},
          {"started_at", p.started_at}};
}

}  // namespace

nlohmann::json last_sync_json(const std::optional<gsc::LastSync>& sync) {
  if (!sync) return nullptr;
  return {{"end_date", sync->end_date},
          {"error", core::json_or_null(sync->error)},
          {"ran_at", sync->ran_at},
          {"rows", sync->rows},
          {"start_date", sync->start_date}};
}

std::string sync_state_to_json(const std::optional<gsc::LastSync>& last,
                               const std::optional<core::RunProgress>& progress) {
  const nlohmann::json body = {
      {"last_sync", last_sync_json(last)},
      {"progress", progress ? progress_json(*progress) : nlohmann::json(nullptr)}};
  return core::dump_json(body);
}

std::string sync_started_to_json(std::uint32_t days) {
  // ordered_json keeps insertion order; with these two keys it matches the alphabetical order
  // nlohmann::json gives the other objects.
  const nlohmann::ordered_json body = {{"days", days}, {"status", "started"}};
  return core::dump_json(body);
}

}  // namespace kestrune::google
