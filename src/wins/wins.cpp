#include "wins/wins.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <tuple>

#include "gsc/aggregate.hpp"
#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::wins {

using gsc::data_window;
using gsc::DataWindow;
using gsc::expected_ctr;
using gsc::round_to;

namespace {

// The best `keep` entries by `Rank` (a strict order, best first), chosen while the entries come
// in: a heap whose top is the worst entry kept. `admits` tells, before an entry is built, whether
// it would be kept.
template <class T, class Key>
class TopList {
 public:
  explicit TopList(std::size_t keep) : m_keep(keep) {}

  bool admits(const Key& key) const {
    return m_items.size() < m_keep || (m_keep > 0 && key < key_of(m_items.front()));
  }

  void add(T item) {
    auto worse = [](const T& a, const T& b) { return key_of(a) < key_of(b); };
    if (m_items.size() == m_keep) {
      std::pop_heap(m_items.begin(), m_items.end(), worse);
      m_items.back() = std::move(item);
    } else {
      m_items.push_back(std::move(item));
    }
    std::push_heap(m_items.begin(), m_items.end(), worse);
  }

  std::vector<T> best_first() && {
    std::sort(m_items.begin(), m_items.end(),
              [](const T& a, const T& b) { return key_of(a) < key_of(b); });
    return std::move(m_items);
  }

 private:
  static Key key_of(const T& item) { return Key::of(item); }
  std::size_t m_keep;
  std::vector<T> m_items;
};

// Most potential clicks first; equal rounded values in query and page order, so that a report
// does not depend on the order in which the rows were read.
struct StrikingKey {
  double potential_clicks;
  std::string_view query;
  std::string_view page;
  static StrikingKey of(const StrikingQuery& q) { return {q.potential_clicks, q.query, q.page}; }
  bool operator<(const StrikingKey& o) const {
    return std::tie(o.potential_clicks, query, page) < std::tie(potential_clicks, o.query, o.page);
  }
};

// Most missed clicks first; equal rounded values in page order.
struct LowCtrKey {
  double missed_clicks;
  std::string_view page;
  static LowCtrKey of(const LowCtrPage& p) { return {p.missed_clicks, p.page}; }
  bool operator<(const LowCtrKey& o) const {
    return std::tie(o.missed_clicks, page) < std::tie(missed_clicks, o.page);
  }
};

std::size_t kept_entries(std::int64_t limit) {
  if (limit <= 0) return 0;
  return static_cast<std::uint64_t>(limit) > std::numeric_limits<std::size_t>::max()
             ? std::numeric_limits<std::size_t>::max()
             : static_cast<std::size_t>(limit);
}

// The page's five queries with the most impressions in the window (rows without impressions
// included), ties in query order.
std::vector<std::string> top_queries(const gsc::PageGroups& page) {
  std::vector<const gsc::QueryGroup*> groups;
  groups.reserve(page.queries.size());
  for (const auto& g : page.queries) groups.push_back(&g);
  const auto n = std::min<std::size_t>(5, groups.size());
  std::partial_sort(groups.begin(), groups.begin() + static_cast<std::ptrdiff_t>(n), groups.end(),
                    [](const gsc::QueryGroup* a, const gsc::QueryGroup* b) {
                      if (a->impressions != b->impressions) return a->impressions > b->impressions;
                      return a->query < b->query;
                    });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(groups[i]->query);
  return out;
}

}  // namespace

WinsReport quick_wins(db::Pool& pool, std::int64_t site_id, std::int64_t min_impressions,
                      std::int64_t limit, std::uint32_t days) {
  WinsReport report;
  const auto window = gsc::data_window(pool, site_id, days);
  if (!window) return report;

  const std::size_t keep = kept_entries(limit);
  TopList<StrikingQuery, StrikingKey> striking(keep);
  TopList<LowCtrPage, LowCtrKey> low_ctr(keep);

  // Only rows with impressions count for both lists, and a group's minimum is met by its sum
  // over the window.
  auto visit = [&](const gsc::PageGroups& page) {
    if (keep == 0) return;
    if (page.shown.rows > 0 && page.shown.impressions >= min_impressions) {
      const double position = page.shown.position();
      const double expected = expected_ctr(position);
      const auto clicks = static_cast<double>(page.shown.clicks);
      const auto impressions = static_cast<double>(page.shown.impressions);
      const double ctr = clicks / impressions;
      if (position <= 10.5 && ctr < 0.5 * expected) {
        const double missed = round_to(impressions * expected - clicks, 1);
        if (low_ctr.admits({missed, page.page})) {
          LowCtrPage p;
          p.page = std::string(page.page);
          p.clicks = page.shown.clicks;
          p.impressions = page.shown.impressions;
          p.ctr = round_to(ctr, 3);
          p.position = round_to(position, 1);
          p.expected_ctr = expected;
          p.missed_clicks = missed;
          // Only the pages that may stay in the list pay for their top queries.
          p.top_queries = top_queries(page);
          low_ctr.add(std::move(p));
        }
      }
    }
    for (const auto& g : page.queries) {
      if (g.shown.rows == 0 || g.shown.impressions < min_impressions) continue;
      const double position = g.shown.position();
      if (!(position >= 7.5 && position <= 20.5)) continue;
      const double gain =
          0.1 * static_cast<double>(g.shown.impressions) - static_cast<double>(g.shown.clicks);
      const double potential = round_to(std::max(0.0, gain), 1);
      if (!striking.admits({potential, g.query, page.page})) continue;
      StrikingQuery q;
      q.query = std::string(g.query);
      q.page = std::string(page.page);
      q.clicks = g.shown.clicks;
      q.impressions = g.shown.impressions;
      q.position = round_to(position, 1);
      q.potential_clicks = potential;
      striking.add(std::move(q));
    }
  };
  const auto totals = gsc::aggregate_pages(pool, site_id, {window->start, window->end}, visit);
  const auto previous =
      gsc::range_totals(pool, site_id, {window->previous_start, window->previous_end});

  report.start_date = window->start;
  report.end_date = window->end;
  report.totals = {totals.clicks, totals.impressions, totals.queries, totals.pages};
  report.previous = {previous.clicks, previous.impressions, previous.queries, previous.pages};
  report.striking_distance = std::move(striking).best_first();
  report.low_ctr_pages = std::move(low_ctr).best_first();
  return report;
}

}  // namespace kestrune::wins
