/*
 * Renders sites as the admin API's JSON. site_to_json uses ordered_json, so keys keep the order
 * assigned here, while site_list_to_json uses plain json, whose objects sort their keys. An absent
 * gsc_property becomes null in both.
 */
#include "sites/sites_json.hpp"

#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "google/sync_json.hpp"

namespace kestrune::sites {

std::string site_to_json(const db::Site& site) {
  nlohmann::ordered_json j;
  j["id"] = site.id;
  j["domain"] = site.domain;
  j["gsc_property"] = core::json_or_null<nlohmann::ordered_json>(site.gsc_property);
  j["brand_terms"] = site.brand_terms;
  j["competitors"] = site.competitors;
  j["created_at"] = site.created_at;
  return core::dump_json(j);
}

std::string site_list_to_json(const std::vector<SiteListing>& sites) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [site, last_sync] : sites) {
    nlohmann::json entry = {{"id", site.id},
                            {"domain", site.domain},
                            {"gsc_property", core::json_or_null(site.gsc_property)},
                            {"brand_terms", site.brand_terms},
                            {"competitors", site.competitors},
                            {"created_at", site.created_at}};
    // The sync part comes from google::last_sync_json and is added after the initializer list.
    entry["last_sync"] = google::last_sync_json(last_sync);
    out.push_back(std::move(entry));
  }
  return core::dump_json(out);
}

}  // namespace kestrune::sites
