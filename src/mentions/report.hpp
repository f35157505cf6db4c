// The mentions report: the trend over a site's newest finished mention runs and every answer of
// the newest one, with the share of voice of the site against its competitors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::mentions {

// Finished runs the trend shows at most.
inline constexpr std::size_t k_trend_runs = 26;

// One finished run's counts of result rows.
struct TrendEntry {
  std::int64_t run_id = 0;
  std::int64_t started_at = 0;
  std::int64_t answers = 0;
  std::int64_t mentioned = 0;
  std::int64_t cited = 0;
  std::int64_t errors = 0;  // rows holding an engine error
};

// One stored result row of the newest finished run, with its prompt's text.
struct ReportResult {
  std::int64_t prompt_id = 0;
  std::string prompt;
  std::string engine;
  std::string model;
  bool mentioned = false;
  bool cited = false;
  std::optional<std::int64_t> brand_rank;
  std::vector<std::string> competitors;  // empty when the stored text is not a list of strings
  std::string urls_json;                 // the stored text as it is (any JSON, or not JSON)
  std::optional<std::string> answer;
  std::optional<std::string> error;
};

struct LatestRun {
  std::int64_t run_id = 0;
  std::vector<ReportResult> results;  // by prompt id, then engine name (byte order)
  // Answers naming each competitor, and answers mentioning the site under its domain.
  std::map<std::string, std::int64_t> share_of_voice;
};

struct MentionsReport {
  std::vector<TrendEntry> trend;    // the k_trend_runs newest finished runs, oldest first
  std::optional<LatestRun> latest;  // the newest finished run; none without one
};

// Builds the report of the site from the stored runs. Throws DbError.
MentionsReport mentions_report(db::Pool& pool, const db::Site& site);

}  // namespace kestrune::mentions
