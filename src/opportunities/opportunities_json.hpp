// JSON forms of the opportunities scan: members in declared order, absent texts as null, "€" and
// the dashes as UTF-8, the pitch's line feeds as \n.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "opportunities/scan.hpp"

namespace kestrune::opportunities {

nlohmann::ordered_json to_ordered_json(const Offer& offer);
nlohmann::ordered_json to_ordered_json(const ScanReport& report);

// Compact JSON, as the admin API answers.
std::string scan_report_to_compact_json(const ScanReport& report);
// Pretty JSON with a two-space indent and no trailing newline (the `scan` command adds one).
std::string scan_report_to_json(const ScanReport& report);

}  // namespace kestrune::opportunities
