/*
 * Implements track: resolves the site, runs its mentions in the foreground, then reads the report
 * back from the database and prints it as JSON indented by two spaces.
 */
#include "cli/track_commands.hpp"

#include "cli/output.hpp"
#include "cli/site_commands.hpp"
#include "mentions/mentions_json.hpp"
#include "mentions/report.hpp"
#include "mentions/runs.hpp"

namespace kestrune::cli {

void run_track(const core::AppState& state, const Track& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  mentions::run_mentions(state, site);
  const auto report = mentions::mentions_report(*state.db, site);
  print_out(mentions::mentions_report_to_json(report, std::nullopt, 2) + "\n");
}

}  // namespace kestrune::cli
