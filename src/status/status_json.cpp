#include "status/status_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"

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
  if (const auto& view = status.dataforseo) {
    body["dataforseo"] = {{"language_code", view->language_code},
                          {"location_code", view->location_code},
                          {"login", view->login},
                          {"max_keywords", view->max_keywords},
                          {"source", view->source}};
  } else {
    body["dataforseo"] = nullptr;
  }
  return core::dump_json(body);
}

}  // namespace kestrune::status
