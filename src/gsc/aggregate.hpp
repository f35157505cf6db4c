// One pass over a site's Search Console rows of a date range, aggregated in memory: the range's
// totals (with the distinct queries and pages), and page by page the page's sums and the sums of
// each query on it. The reports (quick wins, the page report, and any other grouping by query and
// page or by page) read their figures from these groups instead of grouping in SQL.
//
// The rows are read once in the order of the (site_id, date) index, which is the cheap order: the
// table lookups then follow the rows' storage order. Grouping by page needs the rows regrouped,
// so each row goes, as a 32-byte record with interned query and page numbers, into one of a fixed
// number of partitions by page; partitions stay in memory up to a budget and beyond it go to
// unlinked temporary files. Each partition is then sorted by page, grouped by query and handed
// out one page at a time, so memory stays bounded by the budget, the distinct texts and one
// partition, however long the range is. (Reading the rows in page order through the
// (site_id, page, date) index instead would need no regrouping, but every row then costs a table
// lookup out of storage order: about ten times a plain scan.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::gsc {

// Days of stored "%Y-%m-%d" texts from `first` to `last`, both included, compared as the texts
// are (as SQL's BETWEEN does); without `last` the range is open at its end (date >= first).
struct DateRange {
  std::string first;
  std::optional<std::string> last;
};

// Sums over a group of rows.
struct Sums {
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  double weighted_position = 0;  // sum of position x impressions
  std::int64_t rows = 0;

  // The impression-weighted average position; only meaningful when impressions != 0.
  double position() const { return weighted_position / static_cast<double>(impressions); }
};

// One query's rows on one page.
struct QueryGroup {
  std::string_view query;
  // The query's number in this aggregation (0, 1, 2... in order of first sight): the same query
  // has the same number on every page, so a visitor can keep per-query work by number.
  std::uint32_t query_id = 0;
  Sums shown;                    // the rows with impressions > 0
  std::int64_t impressions = 0;  // impressions of all its rows, zero-impression rows included
};

// One page's rows of the range. The views are valid during the visit only.
struct PageGroups {
  std::string_view page;
  Sums all;                             // every row of the page
  Sums shown;                           // the rows with impressions > 0
  std::span<const QueryGroup> queries;  // every query with a row on the page, each once
};

struct Totals {
  std::int64_t clicks = 0;
  std::int64_t impressions = 0;
  std::int64_t queries = 0;  // distinct queries
  std::int64_t pages = 0;    // distinct pages
};

using PageVisitor = std::function<void(const PageGroups&)>;

// Reads the site's rows of `range` once and calls `visit` once per page that has a row in it, in
// no particular order. Returns the range's totals; rows without impressions count in every sum
// and count. Fails with DbError (an impossible 64-bit overflow of a sum included).
Totals aggregate_pages(db::Pool& pool, std::int64_t site_id, const DateRange& range,
                       const PageVisitor& visit);

// The same for the listed pages only (matched byte for byte against the stored page): each listed
// page with a row in the range is visited once. A few pages are read through the
// (site_id, page, date) index, each in time of its own rows; many pages through one pass over the
// range.
void aggregate_listed_pages(db::Pool& pool, std::int64_t site_id, const DateRange& range,
                            std::span<const std::string> pages, const PageVisitor& visit);

// The range's totals alone, in one pass that keeps only the distinct texts. Fails with DbError.
Totals range_totals(db::Pool& pool, std::int64_t site_id, const DateRange& range);

}  // namespace kestrune::gsc
