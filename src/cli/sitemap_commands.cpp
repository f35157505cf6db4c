/*
 * Implements sitemap: optionally stores a URL, runs one check, optionally submits to Search
 * Console, then prints the stored report with Google's sitemap listing attached, as JSON indented
 * by two spaces.
 */
#include "cli/sitemap_commands.hpp"

#include "cli/output.hpp"
#include "cli/site_commands.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "google/search_console.hpp"
#include "sitemap/report.hpp"
#include "sitemap/run.hpp"
#include "sitemap/store.hpp"

namespace kestrune::cli {

void run_sitemap(const core::AppState& state, const Sitemap& args) {
  const db::Site site = resolve_site_arg(state, args.domain);
  if (args.url) sitemap::set_sitemap_url(*state.db, site, *args.url);
  sitemap::check_sitemap_now(state, site);
  if (args.submit) {
    const auto submitted = google::submit_sitemap(state, site);
    print_out("submitted: " + debug_list(submitted) + "\n");
  }
  // Built after the check, so the report includes the run just stored.
  auto report = sitemap::sitemap_report(*state.db, site, core::now_unix());
  report.google_json = google::google_sitemaps_json(state, site);
  print_out(sitemap::sitemap_report_to_json(report, 2) + "\n");
}

}  // namespace kestrune::cli
