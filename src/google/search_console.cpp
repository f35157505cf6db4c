/*
 * Makes the Search Console calls with a bearer access token from google_access_token: listing
 * properties, submitting a sitemap with one PUT, and reading the known sitemaps into the report's
 * Google section. Each call hands the token to read_upstream_json so it is kept out of quoted
 * error bodies. sitemap_to_submit picks the sitemap URL from the database before a submission.
 */
#include "google/search_console.hpp"

#include <nlohmann/json.hpp>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/upstream.hpp"
#include "google/token.hpp"
#include "sitemap/store.hpp"

namespace kestrune::google {

namespace {

// Only the Authorization header is set; none of these requests carries a body.
core::HttpRequest bearer_request(std::string method, std::string url, const std::string& token) {
  core::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  request.headers.push_back({"Authorization", bearer_value(token)});
  return request;
}

}  // namespace

std::string list_properties_json(const core::AppState& state) {
  if (!state.settings->google_configured())
    throw core::AppError::invalid(std::string(k_google_not_configured));
  std::string token = google_access_token(state);
  auto answer = core::read_upstream_json(
      state.http->send(bearer_request("GET", google_api_url(*state.settings, {"sites"}), token)),
      {token});
  nlohmann::json entries = nlohmann::json::array();
  if (answer.is_object()) {
    auto it = answer.find("siteEntry");
    // The array is moved out of the answer, which is not used afterwards, to avoid a copy.
    if (it != answer.end() && it->is_array()) entries = std::move(*it);
  }
  return core::dump_json(entries);
}

std::optional<std::string> sitemap_to_submit(db::Pool& pool, std::int64_t site_id) {
  // A stored sitemap URL takes priority over run results; otherwise the first file listed for the
  // newest good run is chosen.
  if (auto stored = sitemap::stored_sitemap_url(pool, site_id)) return stored;
  auto files = sitemap::latest_good_run_sitemaps(pool, site_id);
  if (files.empty()) return std::nullopt;
  return files.front();
}

std::vector<std::string> submit_sitemap(const core::AppState& state, const db::Site& site) {
  // Checks run from cheapest to most costly: the site's own field, then the stored connection,
  // then the database lookup, all before any token request.
  if (!site.gsc_property) throw core::AppError::invalid(k_no_property_message);
  if (!google_connected(state)) throw core::AppError::invalid(k_connect_first_message);
  auto sitemap = sitemap_to_submit(*state.db, site.id);
  if (!sitemap) throw core::AppError::invalid(k_no_sitemap_message);

  std::string token = google_access_token(state);
  std::string url =
      google_api_url(*state.settings, {"sites", *site.gsc_property, "sitemaps", *sitemap});
  // The raw response is taken rather than read_upstream_json, so a 403 can be told apart and
  // mapped to the reconnect message.
  const auto response = state.http->send(bearer_request("PUT", std::move(url), token));
  if (response.status == 403) throw core::AppError::invalid(k_submission_refused_message);
  // Any other status outside 200-299 fails as every upstream answer does, with the token removed
  // from the quoted body; a 2xx body is not read.
  if (response.status < 200 || response.status > 299) core::read_upstream_json(response, {token});
  return {*sitemap};
}

std::optional<std::string> google_sitemaps_json(const core::AppState& state, const db::Site& site) {
  // These checks sit outside the try, so google_connected's own database errors escape, and no
  // network call is made without a property and a connection.
  if (!site.gsc_property || !google_connected(state)) return std::nullopt;
  nlohmann::json section;
  try {
    const std::string token = google_access_token(state);
    const std::string url =
        google_api_url(*state.settings, {"sites", *site.gsc_property, "sitemaps"});
    const auto answer =
        core::read_upstream_json(state.http->send(bearer_request("GET", url, token)), {token});
    nlohmann::json sitemaps = nlohmann::json::array();
    if (answer.is_object()) {
      auto it = answer.find("sitemap");
      // The array is copied, not moved, because the answer is const.
      if (it != answer.end() && it->is_array()) sitemaps = *it;
    }
    section["sitemaps"] = std::move(sitemaps);
  } catch (...) {
    // Every failure from here on, a database error of the token's own lookup included, is the
    // section's: the rest of the report stands without Search Console.
    section = nlohmann::json::object();
    // The section is rebuilt as a fresh object, so any partly set sitemaps key is dropped and only
    // the error text remains.
    section["error"] = core::caught_error().text();
  }
  return core::dump_json(section);
}

}  // namespace kestrune::google
