// The page report: one page's Search Console clicks, impressions and position over the report
// window, the counts of the period before, and the queries that brought it traffic.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::wins {

struct PageQueryRow {
  std::string query;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double position = 0;  // impression-weighted average on this page, 1 decimal
};

struct PageReport {
  std::string page;                       // the URL asked for, exactly as given
  std::optional<std::string> start_date;  // absent when the site has no usable rows
  std::optional<std::string> end_date;
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  std::optional<double> position;  // absent without impressions in the window; 1 decimal
  std::int64_t prev_clicks = 0;
  std::int64_t prev_impressions = 0;
  std::vector<PageQueryRow> queries;  // at most 50: most clicks, then most impressions, first
};

// The report of `page` (matched byte for byte against the stored page, case and trailing slash
// included) over gsc::data_window(days). The counts include rows without impressions; the queries
// leave them out. A site without usable rows gives zeros and absent dates. Reads only. Fails with
// DbError.
PageReport page_report(db::Pool& pool, std::int64_t site_id, std::string_view page,
                       std::uint32_t days);

// The reports of several pages, in the order given: for many pages one pass over the window (and
// one over the previous period) serves them all. The same page may be listed more than once.
std::vector<PageReport> page_reports(db::Pool& pool, std::int64_t site_id,
                                     std::span<const std::string> pages, std::uint32_t days);

}  // namespace kestrune::wins
