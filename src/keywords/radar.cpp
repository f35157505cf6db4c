#include "keywords/radar.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <tuple>
#include <unordered_map>

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "gsc/aggregate.hpp"
#include "gsc/metrics.hpp"
#include "gsc/window.hpp"

namespace kestrune::keywords {

namespace {

constexpr std::array<std::string_view, 21> k_transactional = {
    "buy",     "cost",    "hire",     "near",      "book",       "deal",       "price",
    "costs",   "quote",   "cheap",    "order",     "prices",     "agency",     "pricing",
    "service", "company", "services", "developer", "freelancer", "consultant", "subscription"};
constexpr std::array<std::string_view, 13> k_commercial = {
    "vs",     "top",     "best",     "tool",       "tools",       "versus",      "review",
    "reviews", "compare", "software", "comparison", "alternative", "alternatives"};

constexpr std::string_view k_informational = "informational";
constexpr std::size_t k_min_link_word_chars = 4;

bool listed(std::string_view word, std::span<const std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// A query's words as both rules read them: each lower-cased, with whether it is long enough for
// link ideas (counted before lower-casing).
struct QueryWords {
  std::string_view intent = k_informational;
  std::vector<std::string> link_words;  // sorted, each once
};

QueryWords read_query_words(std::string_view text) {
  const std::string valid = core::to_valid_utf8(text);
  QueryWords out;
  bool transactional = false, commercial = false;
  for (const auto word : core::split_words(valid)) {
    std::string lower = core::unicode_lower(word);
    transactional = transactional || listed(lower, k_transactional);
    commercial = commercial || listed(lower, k_commercial);
    if (core::char_count(word) >= k_min_link_word_chars) out.link_words.push_back(std::move(lower));
  }
  if (transactional)
    out.intent = "transactional";
  else if (commercial)
    out.intent = "commercial";
  std::sort(out.link_words.begin(), out.link_words.end());
  out.link_words.erase(std::unique(out.link_words.begin(), out.link_words.end()),
                       out.link_words.end());
  return out;
}

// One query/page group of the window, its texts by number.
struct Group {
  std::uint32_t query;
  std::uint32_t page;
  std::int64_t clicks;
  std::int64_t impressions;
  double position;  // raw
  double potential_clicks;
  std::string_view kind;
};

constexpr std::uint32_t k_unseen = std::numeric_limits<std::uint32_t>::max();

// The groups of the window with their distinct texts, and the link search over them.
class Radar {
 public:
  Radar(std::int64_t min_impressions) : m_min_impressions(min_impressions) {}

  void add_page(const gsc::PageGroups& page) {
    std::uint32_t page_no = k_unseen;
    for (const auto& g : page.queries) {
      if (g.shown.rows == 0 || g.shown.impressions < m_min_impressions) continue;
      if (page_no == k_unseen) {
        page_no = static_cast<std::uint32_t>(m_pages.size());
        m_pages.emplace_back(page.page);
        m_page_clicks.push_back(0);
      }
      const auto clicks = static_cast<double>(g.shown.clicks);
      const auto impressions = static_cast<double>(g.shown.impressions);
      const double position = g.shown.position();
      m_page_clicks[page_no] += g.shown.clicks;
      m_groups.push_back({query_number(g), page_no, g.shown.clicks, g.shown.impressions, position,
                          gsc::round_to(std::max(0.0, 0.1 * impressions - clicks), 1),
                          radar_kind(position, clicks / impressions)});
    }
  }

  std::vector<LinkIdea> link_ideas();
  std::vector<RadarRow> rows(std::size_t limit);

 private:
  std::uint32_t query_number(const gsc::QueryGroup& g) {
    if (g.query_id >= m_query_of_id.size()) m_query_of_id.resize(g.query_id + 1, k_unseen);
    auto& number = m_query_of_id[g.query_id];
    if (number == k_unseen) {
      number = static_cast<std::uint32_t>(m_queries.size());
      m_queries.emplace_back(g.query);
    }
    return number;
  }

  // Step-3 order of two groups: query, then page, byte-wise.
  bool before(const Group& a, const Group& b) const {
    if (a.query != b.query) return m_queries[a.query] < m_queries[b.query];
    return m_pages[a.page] < m_pages[b.page];
  }

  // Valid once m_words has a slot per query (the collecting is over).
  const QueryWords& words_of(std::uint32_t query) {
    auto& w = m_words[query];
    if (!w) w = read_query_words(m_queries[query]);
    return *w;
  }

  RadarRow row_of(const Group& g) {
    RadarRow r;
    r.query = m_queries[g.query];
    r.page = m_pages[g.page];
    r.clicks = g.clicks;
    r.impressions = g.impressions;
    r.ctr = gsc::round_to(static_cast<double>(g.clicks) / static_cast<double>(g.impressions), 3);
    r.position = gsc::round_to(g.position, 1);
    r.intent = words_of(g.query).intent;
    r.kind = g.kind;
    r.potential_clicks = g.potential_clicks;
    return r;
  }

  std::int64_t m_min_impressions;
  std::vector<std::string> m_queries;
  std::vector<std::uint32_t> m_query_of_id;  // the aggregation's query number -> ours
  std::vector<std::string> m_pages;
  std::vector<std::int64_t> m_page_clicks;
  std::vector<Group> m_groups;
  std::vector<std::optional<QueryWords>> m_words;  // filled when first needed
};

std::vector<LinkIdea> Radar::link_ideas() {
  m_words.resize(m_queries.size());
  // Targets: the deep and striking groups, most impressions first.
  std::vector<const Group*> targets;
  for (const auto& g : m_groups)
    if (g.kind == "deep" || g.kind == "striking") targets.push_back(&g);
  if (targets.empty()) return {};
  std::sort(targets.begin(), targets.end(), [&](const Group* a, const Group* b) {
    if (a->impressions != b->impressions) return a->impressions > b->impressions;
    return before(*a, *b);
  });

  // The words of the targets' queries, numbered; only these can make two pages overlap.
  std::unordered_map<std::string_view, std::uint32_t> word_no;
  for (const auto* t : targets)
    for (const auto& w : words_of(t->query).link_words)
      word_no.try_emplace(w, static_cast<std::uint32_t>(word_no.size()));
  if (word_no.empty()) return {};

  // For each of those words, the pages with at least one click whose rows' queries hold it,
  // best source first: most page clicks, then the smaller URL. A page's words are the union of
  // its rows' query words.
  std::vector<std::vector<std::uint32_t>> pages_with(word_no.size());
  for (const auto& g : m_groups) {
    if (m_page_clicks[g.page] < 1) continue;
    for (const auto& w : words_of(g.query).link_words)
      if (auto it = word_no.find(w); it != word_no.end()) pages_with[it->second].push_back(g.page);
  }
  auto better = [&](std::uint32_t a, std::uint32_t b) {
    if (m_page_clicks[a] != m_page_clicks[b]) return m_page_clicks[a] > m_page_clicks[b];
    return m_pages[a] < m_pages[b];
  };
  for (auto& list : pages_with) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    std::sort(list.begin(), list.end(), better);
  }

  // Each target takes the best page that shares a word with it and is not its own; a page that
  // received a link is done.
  std::vector<LinkIdea> ideas;
  std::vector<bool> done(m_pages.size(), false);
  for (const auto* t : targets) {
    if (ideas.size() == k_max_link_ideas) break;
    if (done[t->page]) continue;
    std::uint32_t source = k_unseen;
    for (const auto& w : words_of(t->query).link_words) {
      for (const auto page : pages_with[word_no.at(w)]) {
        if (page == t->page) continue;
        if (source == k_unseen || better(page, source)) source = page;
        break;  // the rest of the list is no better
      }
    }
    if (source == k_unseen) continue;
    ideas.push_back({m_pages[source], m_page_clicks[source], m_pages[t->page],
                     m_queries[t->query], gsc::round_to(t->position, 1)});
    done[t->page] = true;
  }
  return ideas;
}

std::vector<RadarRow> Radar::rows(std::size_t limit) {
  m_words.resize(m_queries.size());
  const std::size_t n = std::min(limit, m_groups.size());
  auto first = [&](const Group& a, const Group& b) {
    if (a.potential_clicks != b.potential_clicks) return a.potential_clicks > b.potential_clicks;
    if (a.impressions != b.impressions) return a.impressions > b.impressions;
    return before(a, b);
  };
  std::partial_sort(m_groups.begin(), m_groups.begin() + static_cast<std::ptrdiff_t>(n),
                    m_groups.end(), first);
  std::vector<RadarRow> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(row_of(m_groups[i]));
  return out;
}

}  // namespace

std::string_view query_intent(std::string_view query) { return read_query_words(query).intent; }

std::string_view radar_kind(double position, double ctr) {
  if (position > 20.5) return "deep";
  if (position >= 7.5) return "striking";
  if (ctr < 0.5 * gsc::expected_ctr(position)) return "low_ctr";
  if (position <= 3.5) return "top3";
  return "ranking";
}

std::vector<std::string> word_set(std::string_view text) {
  return read_query_words(text).link_words;
}

RadarReport keyword_radar(db::Pool& pool, std::int64_t site_id, std::int64_t min_impressions,
                          std::size_t limit, std::uint32_t days) {
  RadarReport report;
  const auto window = gsc::data_window(pool, site_id, days);
  if (!window) return report;
  Radar radar(min_impressions);
  gsc::aggregate_pages(pool, site_id, {window->start, window->end},
                       [&](const gsc::PageGroups& page) { radar.add_page(page); });
  report.start_date = window->start;
  report.end_date = window->end;
  report.link_ideas = radar.link_ideas();
  report.keywords = radar.rows(limit);
  return report;
}

}  // namespace kestrune::keywords
