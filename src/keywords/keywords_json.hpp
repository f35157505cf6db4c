// The keyword radar's JSON form.
#pragma once

#include <string>

#include "keywords/radar.hpp"

namespace kestrune::keywords {

// {start_date, end_date, keywords: [{query, page, clicks, impressions, ctr, position, intent,
// kind, potential_clicks, volume, difficulty, cpc}], link_ideas: [{source_page, source_clicks,
// target_page, anchor, target_position}]}, keys in that order, absent values null. Compact.
std::string radar_report_to_json(const RadarReport& report);

}  // namespace kestrune::keywords
