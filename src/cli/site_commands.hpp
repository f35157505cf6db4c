// The commands that register and list sites, and the step that turns a command's DOMAIN argument
// into a registered site.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/grammar.hpp"
#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::cli {

// The site registered under DOMAIN (normalised by the look-up). Throws CliError with the plain
// message "unknown site {0} (kestrune add-site {0})", DOMAIN as typed, when there is none, and
// the DbError itself when the look-up fails.
db::Site resolve_site_arg(const core::AppState& state, std::string_view domain);

// `add-site`: registers the normalised domain with its first label as brand term (an existing
// site keeps its row), sets the Search Console property when --gsc is given (blank: none) and
// prints "site {domain} ready (brand terms [..], gsc None|Some(..))". Database failures throw the
// DbError itself.
void run_add_site(const core::AppState& state, const AddSite& args);

// `sites`: one line "{domain}\t{gsc_property or empty}" per site, in domain order.
void run_sites(const core::AppState& state);

// Debug forms used in command output: ["a", "b"] and None / Some("x").
std::string debug_list(const std::vector<std::string>& items);
std::string debug_optional(const std::optional<std::string>& value);

}  // namespace kestrune::cli
