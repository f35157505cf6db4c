/*
 * Implements wins: resolves the site and prints its quick-wins report as JSON, using fixed
 * thresholds together with the --days window from the command line.
 */
#include "cli/wins_commands.hpp"

#include "cli/output.hpp"
#include "cli/site_commands.hpp"
#include "wins/wins.hpp"
#include "wins/wins_json.hpp"

namespace kestrune::cli {

namespace {

// Per the command's contract, rows need at least 20 impressions and the report holds at most 50
// entries; both are fixed here, not flags.
constexpr std::int64_t k_wins_min_impressions = 20;
constexpr std::int64_t k_wins_limit = 50;

}  // namespace

void run_wins(const core::AppState& state, const Wins& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  const auto report =
      wins::quick_wins(*state.db, site.id, k_wins_min_impressions, k_wins_limit, args.days);
  print_out(wins::wins_report_to_json(report) + "\n");
}

}  // namespace kestrune::cli
