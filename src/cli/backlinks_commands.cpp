/*
 * Prints a site's directories as tab-separated rows, after optionally refreshing authority scores
 * and checking the site's listings. Both run first, so the rows show their results. Rows whose
 * cost is exactly "paid" are hidden unless --all is set.
 */
#include "cli/backlinks_commands.hpp"

#include <fmt/format.h>

#include "authority/refresh.hpp"
#include "backlinks/listing_check.hpp"
#include "cli/cli_error.hpp"
#include "cli/output.hpp"
#include "cli/site_commands.hpp"

namespace kestrune::cli {

std::string backlinks_line(const backlinks::DirectoryListing& row) {
  // An authority of 3.46 prints as 3.5, and a missing one as "-".
  const std::string score = row.authority ? fmt::format("{:.1f}", *row.authority) : "-";
  return fmt::format("{}\t{}\t{}\t{}\t{}\t{}\n", score, row.status, row.link_rel.value_or(row.link),
                     row.cost, row.name, row.url);
}

void run_backlinks(const core::AppState& state, const Backlinks& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  if (args.refresh) {
    const std::uint64_t scored = authority::refresh_directory_authority(state);
    print_out(fmt::format("authority: {} domains scored\n", scored));
  }
  if (args.check) {
    const std::size_t checked = backlinks::check_site_listings(state, site);
    print_out(fmt::format("checked {} listings\n", checked));
  }
  std::string out;
  for (const auto& row : backlinks::list_directories(*state.db, site.id)) {
    if (!args.all && row.cost == "paid") continue;
    out += backlinks_line(row);
  }
  print_out(out);
}

}  // namespace kestrune::cli
