/*
 * Reads authority history from the database and derives summaries from it. authority_history
 * fetches a domain's newest rows and returns them oldest first. metric_value and metric_change
 * compare two rows metric by metric. authority_summaries walks tracked_domains, reads each
 * domain's two newest rows, marks whether it is a registered site and fills the change array in
 * k_change_metrics order. Each query acquires its own pool connection.
 */
#include "authority/history.hpp"

#include <algorithm>
#include <cmath>

#include "authority/snapshot.hpp"
#include "core/number.hpp"
#include "core/text.hpp"

namespace kestrune::authority {

namespace {

std::optional<double> finite(std::optional<double> value) {
  // Keeps a value only when it is present and finite; NaN and infinity become none.
  return value && std::isfinite(*value) ? value : std::nullopt;
}

std::optional<double> as_double(std::optional<std::int64_t> value) {
  return value ? std::optional<double>(static_cast<double>(*value)) : std::nullopt;
}

std::vector<std::string> site_domains(db::Pool& pool) {
  std::vector<std::string> domains;
  auto conn = pool.acquire();
  // These domains are later compared to tracked domains by exact string equality.
  auto st = conn->prepare("SELECT domain FROM sites");
  while (st.step()) domains.push_back(st.get_text(0));
  return domains;
}

}  // namespace

std::vector<AuthorityHistoryRow> authority_history(db::Pool& pool, std::string_view domain,
                                                   std::int64_t limit) {
  std::vector<AuthorityHistoryRow> rows;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT day, opr, opr_rank, ahrefs_dr, moz_da, ref_domains FROM\n"
      "(SELECT * FROM authority_history WHERE domain = ? ORDER BY day DESC LIMIT ?) ORDER BY day");
  st.bind_all(core::normalize_domain(domain), limit);
  while (st.step()) {
    AuthorityHistoryRow row;
    row.day = st.get_text(0);
    row.opr = st.get_opt_double(1);
    row.opr_rank = st.get_opt_int64(2);
    row.ahrefs_dr = st.get_opt_double(3);
    row.moz_da = st.get_opt_double(4);
    row.ref_domains = st.get_opt_int64(5);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::optional<double> metric_value(const AuthorityHistoryRow& row, std::string_view metric) {
  if (metric == "opr") return finite(row.opr);
  if (metric == "opr_rank") return as_double(row.opr_rank);
  if (metric == "ahrefs_dr") return finite(row.ahrefs_dr);
  if (metric == "moz_da") return finite(row.moz_da);
  if (metric == "ref_domains") return as_double(row.ref_domains);
  return std::nullopt;
}

std::optional<double> metric_change(const AuthorityHistoryRow* newest,
                                    const AuthorityHistoryRow* previous, std::string_view metric) {
  if (newest == nullptr || previous == nullptr) return std::nullopt;
  const auto now = metric_value(*newest, metric);
  const auto before = metric_value(*previous, metric);
  if (!now || !before) return std::nullopt;
  // Rounding drops the floating-point noise of the subtraction. For example, now 10.456 and before
  // 10 give 0.456, which rounds to 0.46.
  return finite(core::round_to(*now - *before, 2));
}

std::vector<AuthoritySummary> authority_summaries(db::Pool& pool) {
  const std::vector<std::string> sites = site_domains(pool);
  std::vector<AuthoritySummary> summaries;
  for (const std::string& domain : tracked_domains(pool)) {
    const auto rows = authority_history(pool, domain, 2);
    // rows is oldest first, so the newest row is the last one and the previous row is the one
    // before it. With one row, previous is null and every change is none. With no rows, latest
    // also stays empty.
    const AuthorityHistoryRow* newest = rows.empty() ? nullptr : &rows.back();
    const AuthorityHistoryRow* previous = rows.size() < 2 ? nullptr : &rows[rows.size() - 2];
    AuthoritySummary summary;
    summary.domain = domain;
    summary.site = std::find(sites.begin(), sites.end(), domain) != sites.end();
    if (newest) summary.latest = *newest;
    for (std::size_t i = 0; i < k_change_metrics.size(); ++i)
      summary.change[i] = metric_change(newest, previous, k_change_metrics[i]);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace kestrune::authority
