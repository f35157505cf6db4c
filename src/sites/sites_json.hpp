// The sites' JSON forms, as the admin API answers them.
#pragma once

#include <string>
#include <vector>

#include "db/sites.hpp"
#include "sites/sites.hpp"

namespace kestrune::sites {

// The compact JSON object of a site: id, domain, gsc_property, brand_terms, competitors,
// created_at, in that order.
std::string site_to_json(const db::Site& site);
// The compact JSON array of sites, each object's keys sorted, with its `last_sync` (null when
// none).
std::string site_list_to_json(const std::vector<SiteListing>& sites);

}  // namespace kestrune::sites
