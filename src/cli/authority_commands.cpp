/*
 * Watches each given item as a domain, then snapshots authority and prints every summary as pretty
 * JSON. Items are checked one at a time, so an invalid item stops the command after the earlier
 * ones have already been watched.
 */
#include "cli/authority_commands.hpp"

#include "authority/authority_json.hpp"
#include "authority/history.hpp"
#include "authority/snapshot.hpp"
#include "authority/watch.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"

namespace kestrune::cli {

void run_authority(const core::AppState& state, const Authority& args) {
  for (const std::string& item : args.domains) {
    const auto domain = authority::parse_watch_domain(item);
    if (!domain) throw core::AppError::invalid(authority::not_a_domain_message(item));
    authority::watch_domain(*state.db, *domain);
  }
  authority::snapshot_authority(state, std::nullopt);
  const auto summaries = authority::authority_summaries(*state.db);
  print_out(authority::summaries_to_json(summaries, 2) + "\n");
}

}  // namespace kestrune::cli
