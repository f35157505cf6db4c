// Reading the authority history: a domain's rows, the change between its two newest rows, and the
// summary of every tracked domain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::authority {

// One `authority_history` row of a domain.
struct AuthorityHistoryRow {
  std::string day;  // "%Y-%m-%d", UTC
  std::optional<double> opr;
  std::optional<std::int64_t> opr_rank;
  std::optional<double> ahrefs_dr;
  std::optional<double> moz_da;
  std::optional<std::int64_t> ref_domains;
};

// The metrics whose change a summary shows, in name order.
inline constexpr std::array<std::string_view, 4> k_change_metrics = {"ahrefs_dr", "moz_da", "opr",
                                                                     "ref_domains"};

// One tracked domain with its newest row and the change of each metric of k_change_metrics.
struct AuthoritySummary {
  std::string domain;
  bool site = false;  // the domain of a registered site
  std::optional<AuthorityHistoryRow> latest;
  std::array<std::optional<double>, k_change_metrics.size()> change;  // by k_change_metrics
};

// The newest `limit` rows of normalize_domain(domain), oldest first. Throws the database error.
std::vector<AuthorityHistoryRow> authority_history(db::Pool& pool, std::string_view domain,
                                                   std::int64_t limit);

// The value of the member `metric` ("opr", "opr_rank", "ahrefs_dr", "moz_da", "ref_domains") as a
// double; none when it is NULL, not finite, or the name is none of these.
std::optional<double> metric_value(const AuthorityHistoryRow& row, std::string_view metric);

// newest - previous of `metric`, rounded to two decimals half away from zero; none when either row
// or either value is missing, or the result is not finite.
std::optional<double> metric_change(const AuthorityHistoryRow* newest,
                                    const AuthorityHistoryRow* previous, std::string_view metric);

// One summary per tracked domain (tracked_domains order), each read from its two newest rows.
// Throws the database error.
std::vector<AuthoritySummary> authority_summaries(db::Pool& pool);

}  // namespace kestrune::authority
