/*
 * Serialises AppStatus with plain nlohmann::json, whose objects sort their keys, so the output
 * follows key names rather than the assignment order below; dataforseo goes through
 * settings_view_json.
 */
#include "status/status_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "dataforseo/dataforseo_json.hpp"

namespace kestrune::status {

std::string app_status_to_json(const AppStatus& status) {
  nlohmann::json body = nlohmann::json::object();
  nlohmann::json engines = nlohmann::json::array();
  for (const auto& engine : status.engines)
    engines.push_back(
        {{"model", engine.model}, {"name", engine.name}, {"web_search", engine.web_search}});
  body["engines"] = std::move(engines);
  body["google_configured"] = status.google_configured;
  body["google_connected"] = status.google_connected;
  body["schedule"] = status.schedule;
  body["openpagerank"] = status.openpagerank;
  body["ahrefs"] = status.ahrefs;
  body["moz"] = status.moz;
  body["dataforseo"] = dataforseo::settings_view_json(status.dataforseo);
  return core::dump_json(body);
}

}  // namespace kestrune::status
