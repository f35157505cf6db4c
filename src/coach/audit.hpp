// The coach audit: four pillar scores, an overall presence score and the findings (strengths,
// gaps, recommendations) of one domain's home page, /llms.txt and sitemap, by fixed rules.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "coach/sitemap.hpp"
#include "core/http_client.hpp"

namespace kestrune::coach {

struct AuditReport {
  std::string domain;
  std::string audited_at;  // RFC 3339
  std::uint32_t overall_presence_score = 0;
  // Exactly the four pillar names of backlogs.hpp; a std::map, so pillars 1 to 4 in order.
  std::map<std::string, std::uint32_t> pillar_scores;
  std::vector<std::string> detected_strengths;
  std::vector<std::string> critical_gaps;
  std::vector<std::string> coach_recommendations;
  std::optional<std::string> sitemap_url;
  std::optional<std::uint64_t> sitemap_urls_count;  // the audit always sets it
  bool gsc_connected = false;                       // filled in by the strategy
  std::uint64_t striking_queries_count = 0;         // filled in by the strategy
  std::vector<std::string> topic_clusters;
  std::vector<std::string> published_pillars;  // sitemap URLs holding a flagship slug
};

// What the audit fetched: the home page text (empty when it did not answer 2xx), whether
// /llms.txt answered 2xx, and the sitemap discovery's result.
struct AuditFetches {
  std::string home_page;
  bool llms_present = false;
  CoachSitemap sitemap;
};

// The scoring rules over what was fetched for `domain` (already cleaned); stamped with the
// current time. Pure but for the clock.
AuditReport score_audit(std::string_view domain, const AuditFetches& fetched);

// Cleans `domain` with normalize_coach_domain, then fetches "https://{domain}",
// "https://{domain}/llms.txt" and the sitemap discovery concurrently over the general client, and
// scores them. Never fails: a failed fetch only changes the findings. Logs nothing, keeps nothing.
AuditReport coach_audit(const core::HttpClient& http, std::string_view domain,
                        const std::optional<std::string>& sitemap);

}  // namespace kestrune::coach
