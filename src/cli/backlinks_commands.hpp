// The `backlinks` command: refresh the authority scores and check a site's listing pages in the
// foreground when asked, then print
// the directories the site sees as tab-separated lines.
#pragma once

#include <string>

#include "backlinks/listings.hpp"
#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `backlinks DOMAIN [--refresh] [--check] [--all]`: with --refresh scores every directory and site
// domain with Open PageRank and prints "authority: {n} domains scored"; with --check runs the
// site's listing checks and prints "checked {n} listings"; then one line per directory the site
// sees, strongest first, paid ones only with --all (backlinks_line).
void run_backlinks(const core::AppState& state, const Backlinks& args);

// One directory as a line: the score with one decimal ("-" without), the listing status, the
// link kind found by the last check or else the expected one, the cost, the name and the URL,
// joined by tabs and ended by a newline.
std::string backlinks_line(const backlinks::DirectoryListing& row);

}  // namespace kestrune::cli
