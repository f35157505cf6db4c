// The `scan` and `coach` commands: the opportunities scan and the coach plan of any domain,
// printed as pretty JSON or as the commands' own text forms.
#pragma once

#include <string>

#include "cli/grammar.hpp"
#include "coach/strategy.hpp"
#include "core/app_state.hpp"
#include "opportunities/scan.hpp"

namespace kestrune::cli {

// The seven lines of the scan's text report, ending with the pitch and an empty line.
std::string scan_text(const opportunities::ScanReport& report);

// What `coach` prints for `report`: the first of --json, --pillar, --video, --build that is set
// chooses the pretty JSON (with a newline) or that full backlog; with none, the summary.
std::string coach_text(const coach::StrategyReport& report, const Coach& args);

// `scan`: scans the domain with the state's general client and prints the text report, or the
// pretty JSON and a newline with --json. Throws the scan's AppError (Invalid).
void run_scan(const core::AppState& state, const Scan& args);

// `coach`: builds the plan of the domain (the default coach domain when it cleans to nothing)
// and prints coach_text. Never fails once the state is open.
void run_coach(const core::AppState& state, const Coach& args);

}  // namespace kestrune::cli
