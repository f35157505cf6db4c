// The opportunities scan: any domain's home page (and whether it serves /llms.txt) rated by fixed
// rules on four pillars, its paid SaaS scripts priced, its platform named, and the result packed
// as a sales report with an opportunity score, offers and an outreach e-mail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.hpp"
#include "opportunities/offers.hpp"

namespace kestrune::opportunities {

// One row of the SaaS catalog: a product whose script `pattern` (an RE2 expression, lower-case)
// gives it away, its monthly cost in whole euros and the maker's product that replaces it.
struct SaasFingerprint {
  std::string_view name;
  std::string_view category;
  std::string_view pattern;
  std::uint32_t monthly_cost_eur;
  std::string_view alternative;
};

// The 11 products, in the order they are looked for and reported.
const std::vector<SaasFingerprint>& saas_catalog();

struct DetectedSaas {
  std::string name;
  std::string category;
  std::uint32_t est_monthly_cost_eur = 0;
  std::string sovereign_alternative;

  friend bool operator==(const DetectedSaas&, const DetectedSaas&) = default;
};

struct ScanPillar {
  std::uint32_t score = 0;
  std::vector<std::string> issues;
  std::vector<std::string> strengths;
};

struct SovereignStackPillar : ScanPillar {
  std::vector<DetectedSaas> detected_saas;
  std::uint32_t total_monthly_saas_tax = 0;
  std::optional<std::string> cms_platform;
};

struct AiVideoPillar : ScanPillar {
  bool has_video_embed = false;
  std::optional<std::string> video_type;
};

struct GeoPresencePillar : ScanPillar {
  bool has_llms_txt = false;
  bool open_graph_ready = false;
};

struct ScanPillars {
  ScanPillar design_conversion;
  SovereignStackPillar sovereign_stack;
  AiVideoPillar ai_video;
  GeoPresencePillar geo_presence;
};

struct ScanReport {
  std::string domain;
  std::uint32_t opportunity_score = 0;  // 15 to 83
  std::string urgency;
  ScanPillars pillars;
  Offer primary_offer;
  std::vector<Offer> secondary_offers;
  std::string cold_pitch;
  std::string scanned_at;  // RFC 3339
};

// What the scan learned from the network about a domain.
struct PageFacts {
  std::string domain;      // cleaned
  std::string page;        // the home page body, valid UTF-8; empty when unreadable
  bool status_ok = false;  // the home page answered 200 to 299
  std::string server;      // the "server" header when visible ASCII, else empty
  bool hsts = false;       // answered over https with a strict-transport-security header
  bool has_llms = false;   // /llms.txt answered 200 to 299
};

// The label of an opportunity score: 75 and above "Critical ROI Potential", 50 to 74 "High Growth
// Opportunity", 25 to 49 "Medium Optimization Window", below "Minor Fine-Tuning Required".
std::string_view urgency_label(std::uint32_t score);

// Rates the page facts (every test on the Unicode lower-cased page, so letter case does not
// matter), chooses the offers, writes the pitch and stamps the report with the current time.
// Reads nothing but its argument and the clock; never fails.
ScanReport analyze_prospect_page(const PageFacts& facts);

// Cleans `domain` (core::clean_report_domain), fetches "https://{domain}" and
// "https://{domain}/llms.txt" concurrently over the general client, falls back to
// "http://{domain}" once when the https home page got no answer at all, and analyses the result.
// Throws AppError Invalid "Domain name cannot be empty" (nothing sent) and "Could not connect to
// {domain}: {the plain-http failure}".
ScanReport scan_prospect(const core::HttpClient& http, std::string_view domain);

}  // namespace kestrune::opportunities
