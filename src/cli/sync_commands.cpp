/*
 * Implements sync: resolves the site, runs a Search Console sync over --days and prints the count
 * it returns, for example "120 rows".
 */
#include "cli/sync_commands.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "cli/site_commands.hpp"
#include "google/sync.hpp"

namespace kestrune::cli {

void run_sync(const core::AppState& state, const Sync& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  const std::uint64_t rows = google::sync_site(state, site, args.days);
  print_out(fmt::format("{} rows\n", rows));
}

}  // namespace kestrune::cli
