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
    "vs",      "top",     "best",     "tool",       "tools",       "versus",      "review",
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
  bool target;  // deep or striking: a page that link ideas may point to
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
      const auto kind = radar_kind(position, clicks / impressions);
      m_groups.push_back({query_number(g), page_no, g.shown.clicks, g.shown.impressions, position,
                          gsc::round_to(std::max(0.0, 0.1 * impressions - clicks), 1), kind,
                          kind == "deep" || kind == "striking"});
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

  // Step-3 order of two groups: query, then page, byte-wise (by the texts' ranks).
  bool before(const Group& a, const Group& b) const {
    if (a.query != b.query) return m_query_rank[a.query] < m_query_rank[b.query];
    return m_page_rank[a.page] < m_page_rank[b.page];
  }

  // Ranks the distinct texts once, so that ordering the groups compares integers.
  void rank_texts() {
    if (m_query_rank.size() == m_queries.size() && m_page_rank.size() == m_pages.size()) return;
    auto rank = [](const std::vector<std::string>& texts, std::vector<std::uint32_t>& out) {
      std::vector<std::uint32_t> order(texts.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(),
                [&](std::uint32_t a, std::uint32_t b) { return texts[a] < texts[b]; });
      out.assign(texts.size(), 0);
      for (std::uint32_t r = 0; r < order.size(); ++r) out[order[r]] = r;
    };
    rank(m_queries, m_query_rank);
    rank(m_pages, m_page_rank);
    m_words.resize(m_queries.size());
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
  std::vector<std::uint32_t> m_query_rank, m_page_rank;
};

std::vector<LinkIdea> Radar::link_ideas() {
  rank_texts();
  // Targets: the deep and striking groups, most impressions first (taken off a heap, since the
  // walk usually stops after a few).
  std::vector<std::uint32_t> targets;
  std::vector<bool> target_query(m_queries.size(), false);
  for (std::uint32_t i = 0; i < m_groups.size(); ++i) {
    if (!m_groups[i].target) continue;
    targets.push_back(i);
    target_query[m_groups[i].query] = true;
  }
  if (targets.empty()) return {};
  auto after = [&](std::uint32_t a, std::uint32_t b) {
    const Group &ga = m_groups[a], &gb = m_groups[b];
    if (ga.impressions != gb.impressions) return ga.impressions < gb.impressions;
    return before(gb, ga);
  };
  std::make_heap(targets.begin(), targets.end(), after);

  // The words of the targets' queries, numbered; only these can make two pages overlap.
  std::unordered_map<std::string_view, std::uint32_t> word_no;
  for (std::uint32_t q = 0; q < m_queries.size(); ++q)
    if (target_query[q])
      for (const auto& w : words_of(q).link_words)
        word_no.try_emplace(w, static_cast<std::uint32_t>(word_no.size()));
  if (word_no.empty()) return {};

  // Each query's numbered words, looked up once per query.
  std::vector<std::uint32_t> word_at, first_word(m_queries.size() + 1, 0);
  for (std::uint32_t q = 0; q < m_queries.size(); ++q) {
    first_word[q] = static_cast<std::uint32_t>(word_at.size());
    for (const auto& w : words_of(q).link_words)
      if (auto it = word_no.find(w); it != word_no.end()) word_at.push_back(it->second);
  }
  first_word[m_queries.size()] = static_cast<std::uint32_t>(word_at.size());
  auto words = [&](std::uint32_t q) {
    return std::span<const std::uint32_t>(word_at.data() + first_word[q],
                                          first_word[q + 1] - first_word[q]);
  };

  // For each word, the pages with at least one click whose rows' queries hold it (a page's words
  // are the union of its rows' query words), best source first: most page clicks, then the
  // smaller URL. The groups of a page are stored together, so a page is listed once per word.
  std::vector<std::vector<std::uint32_t>> pages_with(word_no.size());
  for (const auto& g : m_groups) {
    if (m_page_clicks[g.page] < 1) continue;
    for (const auto w : words(g.query))
      if (pages_with[w].empty() || pages_with[w].back() != g.page) pages_with[w].push_back(g.page);
  }
  auto better = [&](std::uint32_t a, std::uint32_t b) {
    if (m_page_clicks[a] != m_page_clicks[b]) return m_page_clicks[a] > m_page_clicks[b];
    return m_page_rank[a] < m_page_rank[b];
  };
  for (auto& list : pages_with) std::sort(list.begin(), list.end(), better);

  // Each target takes the best page that shares a word with it and is not its own; a page that
  // received a link is done.
  std::vector<LinkIdea> ideas;
  std::vector<bool> done(m_pages.size(), false);
  while (!targets.empty() && ideas.size() < k_max_link_ideas) {
    std::pop_heap(targets.begin(), targets.end(), after);
    const Group& t = m_groups[targets.back()];
    targets.pop_back();
    if (done[t.page]) continue;
    std::uint32_t source = k_unseen;
    for (const auto w : words(t.query)) {
      for (const auto page : pages_with[w]) {
        if (page == t.page) continue;
        if (source == k_unseen || better(page, source)) source = page;
        break;  // the rest of the list is no better
      }
    }
    if (source == k_unseen) continue;
    ideas.push_back({m_pages[source], m_page_clicks[source], m_pages[t.page], m_queries[t.query],
                     gsc::round_to(t.position, 1)});
    done[t.page] = true;
  }
  return ideas;
}

std::vector<RadarRow> Radar::rows(std::size_t limit) {
  rank_texts();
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
