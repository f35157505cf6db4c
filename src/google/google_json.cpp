/*
 * Wraps a consent address or a list of submitted sitemap URLs in a one-key JSON object, serialised
 * by core::dump_json.
 */
#include "google/google_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

namespace kestrune::google {

std::string auth_url_to_json(const std::string& url) {
  return core::dump_json(nlohmann::json{{"url", url}});
}

std::string submitted_sitemaps_to_json(const std::vector<std::string>& urls) {
  return core::dump_json(nlohmann::json{{"submitted", urls}});
}

}  // namespace kestrune::google
