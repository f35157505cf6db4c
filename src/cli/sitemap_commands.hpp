// The `sitemap` command: check a site's sitemaps in the foreground and print the sitemap report.
#pragma once

#include "cli/grammar.hpp"
#include "core/app_state.hpp"

namespace kestrune::cli {

// `sitemap DOMAIN [--url URL] [--submit]`: stores (or, blank, drops) the sitemap URL, runs one
// check with a run row of its own (no test for a check in progress; a failure is stored in the row
// and ends the command), submits the sitemap to Search Console with --submit ("submitted: [..]"),
// then prints the sitemap report as pretty JSON.
void run_sitemap(const core::AppState& state, const Sitemap& args);

}  // namespace kestrune::cli
