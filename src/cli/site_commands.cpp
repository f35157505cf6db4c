/*
 * Implements add-site and sites, and resolve_site_arg, which the per-site commands use to turn
 * DOMAIN into a stored site or to fail with a hint to run add-site. debug_list and debug_optional
 * render values in the bracketed, None and Some forms seen in command output.
 */
#include "cli/site_commands.hpp"

#include <fmt/format.h>

#include "cli/cli_error.hpp"
#include "cli/output.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "sites/sites.hpp"

namespace kestrune::cli {

// Joins quoted items with ", " inside brackets: {"a", "b"} gives ["a", "b"], and an empty list
// gives [].
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += core::debug_quote(items[i]);
  }
  out += ']';
  return out;
}

std::string debug_optional(const std::optional<std::string>& value) {
  if (!value) return "None";
  return "Some(" + core::debug_quote(*value) + ")";
}

db::Site resolve_site_arg(const core::AppState& state, std::string_view domain) {
  auto site = db::get_site(*state.db, domain);
  if (!site)
    throw CliError::message(fmt::format("unknown site {0} (kestrune add-site {0})", domain));
  return std::move(*site);
}

void run_add_site(const core::AppState& state, const AddSite& args) {
  db::Site site = sites::add_site(*state.db, args.domain, sites::DomainCheck::AsGiven);
  if (args.gsc) {
    sites::SiteUpdate update;
    update.gsc_property = *args.gsc;
    // The updated row replaces the local copy, so the printed line shows the new property.
    site = sites::update_site(*state.db, site, update);
  }
  print_out(fmt::format("site {} ready (brand terms {}, gsc {})\n", site.domain,
                        debug_list(site.brand_terms), debug_optional(site.gsc_property)));
}

void run_sites(const core::AppState& state) {
  std::string out;
  for (const auto& site : db::list_sites(*state.db)) {
    out += site.domain;
    out += '\t';
    out += site.gsc_property.value_or("");
    out += '\n';
  }
  // With no sites registered, nothing is written at all.
  if (!out.empty()) print_out(out);
}

}  // namespace kestrune::cli
