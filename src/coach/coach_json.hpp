// JSON forms of the coach's reports, members in declared order: an absent sitemap_url,
// sitemap_urls_count or published_url is left out, pillar_scores comes in pillar order.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "coach/audit.hpp"
#include "coach/backlogs.hpp"
#include "coach/strategy.hpp"

namespace kestrune::coach {

nlohmann::ordered_json to_ordered_json(const AuditReport& report);
nlohmann::ordered_json to_ordered_json(const PillarArticle& article);
nlohmann::ordered_json to_ordered_json(const VideoBrief& brief);
nlohmann::ordered_json to_ordered_json(const BuildTask& task);
nlohmann::ordered_json to_ordered_json(const StrategyReport& report);

// Compact JSON, as the admin API answers.
std::string audit_report_to_compact_json(const AuditReport& report);
std::string strategy_report_to_compact_json(const StrategyReport& report);
// Pretty JSON with a two-space indent and no trailing newline (the `coach` command adds one).
std::string strategy_report_to_json(const StrategyReport& report);

}  // namespace kestrune::coach
