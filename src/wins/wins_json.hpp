// JSON forms of the quick-wins report and the page report, members in declared order. Absent
// optional members are written as null, integers as integers and doubles in the writer's shortest
// round-trip form. Invalid UTF-8 in stored texts is replaced by U+FFFD, so writing never fails.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "wins/page_report.hpp"
#include "wins/wins.hpp"

namespace kestrune::wins {

nlohmann::ordered_json to_ordered_json(const WinsReport& report);
nlohmann::ordered_json to_ordered_json(const PageReport& report);

// Pretty JSON with a two-space indent and no trailing newline (the `wins` command adds one).
std::string wins_report_to_json(const WinsReport& report);
// Compact JSON, as the admin API answers.
std::string wins_report_to_compact_json(const WinsReport& report);
std::string page_report_to_compact_json(const PageReport& report);

}  // namespace kestrune::wins
