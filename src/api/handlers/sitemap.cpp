/*
 * Manages a site's sitemap: storing its URL, starting a background check and building the report.
 * Each handler resolves the site through require_site. The report combines the stored sitemap
 * data, evaluated against the current time, with Google's sitemap data for the site.
 */
#include "api/handlers/sitemap.hpp"

#include <nlohmann/json.hpp>

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "google/search_console.hpp"
#include "sitemap/report.hpp"
#include "sitemap/run.hpp"
#include "sitemap/store.hpp"

namespace kestrune::api::handlers {

namespace {

struct SitemapSetting {
  std::string url;
};
const RecordSpec<SitemapSetting> k_sitemap_setting =
    record<SitemapSetting>("SitemapSetting", {field("url", &SitemapSetting::url)});

}  // namespace

Response api_set_sitemap(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const SitemapSetting body = read_json(request, k_sitemap_setting);
  const db::Site site = require_site(state, domain);
  const auto stored = sitemap::set_sitemap_url(*state.db, site, body.url);
  // An empty stored result becomes JSON null, giving {"sitemap_url":null}.
  nlohmann::json answer = {{"sitemap_url", core::json_or_null(stored)}};
  return Response::json(200, core::dump_json(answer));
}

Response api_start_sitemap_check(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  // The site is moved into the check. A start while one is running answers 409.
  if (sitemap::start_sitemap_check(state, std::move(site)) == core::StartOutcome::already_running) {
    throw ApiError(409, sitemap::k_check_running_message);
  }
  return Response::json(202, R"({"status":"started"})");
}

Response api_get_sitemap(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const db::Site site = require_site(state, domain);
  // The current Unix time is passed in, so the report is evaluated as of this request.
  auto report = sitemap::sitemap_report(*state.db, site, core::now_unix());
  // Google's side is attached after the stored report is built, through a separate call.
  report.google_json = google::google_sitemaps_json(state, site);
  return Response::json(200, sitemap::sitemap_report_to_json(report));
}

}  // namespace kestrune::api::handlers
