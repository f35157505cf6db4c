// The JSON answers of the Google connection and the Search Console calls.
#pragma once

#include <string>
#include <vector>

namespace kestrune::google {

// {"url": consent address}; compact.
std::string auth_url_to_json(const std::string& url);
// {"submitted": [urls]}; compact.
std::string submitted_sitemaps_to_json(const std::vector<std::string>& urls);

}  // namespace kestrune::google
