// Quick wins: a site's Search Console totals over a look-back window and the period before it,
// the query/page pairs within striking distance of page one, and the pages whose click-through
// rate is far below what their position should bring.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::wins {

struct WinsTotals {
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  std::int64_t queries = 0;  // distinct queries
  std::int64_t pages = 0;    // distinct pages
};

// A query/page pair at an average position from 7.5 to 20.5.
struct StrikingQuery {
  std::string query;
  std::string page;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double position = 0;  // 1 decimal
  double potential_clicks =
      0;  // clicks at a 10 % rate less the clicks it has, at least 0; 1 decimal
};

// A page at an average position of 10.5 or better whose rate is below half the expected one.
struct LowCtrPage {
  std::string page;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double ctr = 0;                        // clicks / impressions, 3 decimals
  double position = 0;                   // 1 decimal
  double expected_ctr = 0;               // the expected rate used, unrounded
  double missed_clicks = 0;              // impressions x expected - clicks, 1 decimal
  std::vector<std::string> top_queries;  // at most 5, most impressions first
};

struct WinsReport {
  std::optional<std::string> start_date;  // absent when the site has no usable rows
  std::optional<std::string> end_date;
  WinsTotals totals;
  WinsTotals previous;
  std::vector<StrikingQuery> striking_distance;  // most potential clicks first
  std::vector<LowCtrPage> low_ctr_pages;         // most missed clicks first
};

// Query/page pairs and pages count only when their impressions over the whole window reach
// `min_impressions`; each list keeps at most max(limit, 0) entries. The window is the one of
// data_window(days): a site without usable rows gives an empty report with zero totals. Reads
// only, one statement per pooled connection, no transaction. Fails with DbError.
WinsReport quick_wins(db::Pool& pool, std::int64_t site_id, std::int64_t min_impressions,
                      std::int64_t limit, std::uint32_t days);

}  // namespace kestrune::wins
