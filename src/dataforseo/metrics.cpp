/*
 * Fetches keyword metrics from DataForSEO's keyword-overview endpoint and caches them in
 * keyword_metrics, keyed by normalised keyword, location and language. Every path runs keywords
 * through normalize_keyword, so the cache is written and read under the same key.
 * fetch_keyword_metrics removes repeats, checks each keyword's freshness, caps the stale set at
 * max_keywords, then sends batches and upserts every sent keyword from items parsed by
 * parse_keyword_metrics. load_cached_metrics reads entries back in chunks whatever their age, and
 * cached_metrics_rows puts them in request order.
 */
#include "dataforseo/metrics.hpp"

#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "core/json.hpp"
#include "core/text.hpp"
#include "core/unicode.hpp"
#include "dataforseo/client.hpp"
#include "dataforseo/config.hpp"
#include "db/pool.hpp"

namespace kestrune::dataforseo {

namespace {

// Upper bound of a normalised keyword, counted in characters by core::take_chars rather than in
// bytes.
constexpr std::size_t k_keyword_chars = 80;
// Keywords per IN (...) lookup; with the two market parameters each chunk's statement binds at
// most 502 parameters.
constexpr std::size_t k_lookup_chunk = 500;

// Returns a pointer into `value`, valid only while `value` lives; null when `value` is not an
// object or lacks the key, so answers of any shape can be probed without throwing.
const nlohmann::json* find_member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// value[outer][inner] when both levels are objects that have the member.
const nlohmann::json* nested(const nlohmann::json& value, const char* outer, const char* inner) {
  const auto* o = find_member(value, outer);
  return o ? find_member(*o, inner) : nullptr;
}

// A null pointer and a value core::json_int64 rejects both give none, so a missing metric and a
// malformed one are stored alike as NULL.
std::optional<std::int64_t> as_i64(const nlohmann::json* v) {
  return v ? core::json_int64(*v) : std::nullopt;
}

}  // namespace

// Invalid UTF-8 is made valid first so splitting and lower-casing see valid text; cutting comes
// last so the limit applies to the final form. Example: "  Best   SEO\tTools " becomes "best seo
// tools"; empty or all-space input gives "".
std::string normalize_keyword(std::string_view text) {
  const std::string valid = core::to_valid_utf8(text);
  std::string joined;
  for (const auto piece : core::split_white_space(valid)) {
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  const std::string lower = core::unicode_lower(joined);
  return std::string(core::take_chars(lower, k_keyword_chars));
}

// The keyword goes through the same normalize_keyword as the request side, so an item can be
// matched to the keyword that was sent. Each metric is optional on its own: a wrong type or
// missing level leaves that field none instead of rejecting the item.
std::optional<KeywordMetrics> parse_keyword_metrics(const nlohmann::json& item) {
  const auto* keyword = find_member(item, "keyword");
  if (!keyword || !keyword->is_string()) return std::nullopt;
  KeywordMetrics m;
  m.keyword = normalize_keyword(keyword->get_ref<const std::string&>());
  m.volume = as_i64(nested(item, "keyword_info", "search_volume"));
  m.difficulty = as_i64(nested(item, "keyword_properties", "keyword_difficulty"));
  // Kept only when it is a JSON number; an integer cpc such as 2 is read as 2.0.
  if (const auto* cpc = nested(item, "keyword_info", "cpc"); cpc && cpc->is_number())
    m.cpc = cpc->get<double>();
  if (const auto* intent = nested(item, "search_intent_info", "main_intent");
      intent && intent->is_string())
    m.intent = intent->get<std::string>();
  return m;
}

FetchCounts fetch_keyword_metrics(const core::AppState& state,
                                  const std::vector<std::string>& keywords) {
  // Settings are required before any normalising or database work, so a missing configuration
  // throws without touching the store.
  const DataForSeoConfig config = require_dataforseo_config(state);

  std::vector<std::string> unique;
  {
    std::unordered_set<std::string> seen;
    for (const auto& k : keywords) {
      std::string n = normalize_keyword(k);
      // Keywords under 2 characters are dropped before the repeat check; the set holds normalised
      // forms, so "SEO" and " seo " count once, at the first one's position.
      if (core::char_count(n) < 2) continue;
      if (seen.insert(n).second) unique.push_back(std::move(n));
    }
  }

  std::vector<std::string> stale;
  {
    const std::int64_t now = core::now_unix();
    // The lease is scoped to this block, so the connection returns to the pool before any network
    // request below.
    auto conn = state.db->acquire();
    auto st = conn->prepare(
        "SELECT fetched_at FROM keyword_metrics WHERE keyword = ? AND location_code = ? AND "
        "language_code = ?");
    for (auto& k : unique) {
      st.bind_all(k, config.location_code, config.language_code);
      // No row, or an age of at least k_metrics_max_age, makes a keyword stale: with now 3,000,000
      // and fetched_at 400,000 the age is 2,600,000, which is not under 2,592,000. reset lets the
      // one prepared statement be bound for the next keyword.
      const bool fresh = st.step() && now - st.get_int64(0) < k_metrics_max_age;
      st.reset();
      if (!fresh) stale.push_back(k);
    }
  }

  FetchCounts counts;
  // Fresh keywords are counted as cached; the stale ones split into skipped and fetched. Example:
  // 10 unique, 3 fresh, 7 stale and max_keywords 5 gives cached 3, skipped 2, fetched 5, and
  // resize keeps the first 5 stale keywords in input order.
  counts.cached = unique.size() - stale.size();
  if (stale.size() > config.max_keywords) {
    counts.skipped = stale.size() - static_cast<std::size_t>(config.max_keywords);
    stale.resize(static_cast<std::size_t>(config.max_keywords));
  }
  counts.fetched = stale.size();

  // Each batch covers stale[first, last): 1,500 stale keywords give 0–700, 700–1,400 and
  // 1,400–1,500. A request that throws part way leaves earlier batches stored.
  for (std::size_t first = 0; first < stale.size(); first += k_overview_batch) {
    const auto last = std::min(stale.size(), first + k_overview_batch);
    nlohmann::json batch = nlohmann::json::array();
    for (auto i = first; i < last; ++i) batch.push_back(stale[i]);
    nlohmann::json task = nlohmann::json::object();  // keys go out sorted
    task["keywords"] = std::move(batch);
    task["language_code"] = config.language_code;
    task["location_code"] = config.location_code;
    const auto answer =
        dataforseo_request(state, config, "/dataforseo_labs/google/keyword_overview/live",
                           nlohmann::json::array({std::move(task)}));
    const auto& result = dataforseo_result(answer);

    // Keyed by the normalised keyword from the answer; insert_or_assign keeps the last item when a
    // keyword appears twice.
    std::unordered_map<std::string, KeywordMetrics> found;
    if (const auto* items = find_member(result, "items"); items && items->is_array())
      for (const auto& item : *items)
        if (auto m = parse_keyword_metrics(item)) found.insert_or_assign(m->keyword, std::move(*m));

    // One timestamp per batch, taken after its answer arrives; a connection is held only while
    // that batch's rows are written.
    const std::int64_t fetched_at = core::now_unix();
    auto conn = state.db->acquire();
    auto st = conn->prepare(
        "INSERT INTO keyword_metrics (keyword, location_code, language_code, volume, difficulty, "
        "cpc, intent, fetched_at) "
        "VALUES (?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(keyword, location_code, language_code) DO UPDATE SET volume = "
        "excluded.volume, difficulty = excluded.difficulty, "
        "cpc = excluded.cpc, intent = excluded.intent, fetched_at = excluded.fetched_at");
    // All metrics none: a sent keyword DataForSEO returned nothing for is stored with NULL metrics
    // and a new fetched_at, so it is not requested again until it ages out.
    static const KeywordMetrics k_none;
    for (auto i = first; i < last; ++i) {
      // stale[i] is already normalised, matching how found was keyed.
      const auto it = found.find(stale[i]);
      const KeywordMetrics& m = it == found.end() ? k_none : it->second;
      st.bind_all(stale[i], config.location_code, config.language_code, m.volume, m.difficulty,
                  m.cpc, m.intent, fetched_at);
      st.run();
      st.reset();
    }
  }
  return counts;
}

// With no settings an empty map is returned before any connection is taken.
std::unordered_map<std::string, KeywordMetrics> load_cached_metrics(
    const core::AppState& state, const std::vector<std::string>& keywords) {
  std::unordered_map<std::string, KeywordMetrics> out;
  if (keywords.empty()) return out;
  const auto loaded = load_dataforseo_config(state);
  if (!loaded) return out;
  const auto& config = loaded->config;

  auto conn = state.db->acquire();
  // One connection serves every chunk, each with its own statement sized to the chunk: 1,200
  // keywords give chunks of 500, 500 and 200 placeholders.
  for (std::size_t first = 0; first < keywords.size(); first += k_lookup_chunk) {
    const auto last = std::min(keywords.size(), first + k_lookup_chunk);
    std::string placeholders;
    for (auto i = first; i < last; ++i) placeholders += i == first ? "?" : ",?";
    auto st = conn->prepare(
        fmt::format("SELECT keyword, volume, difficulty, cpc, intent FROM keyword_metrics WHERE "
                    "location_code = ? AND language_code = ? AND keyword IN ({})",
                    placeholders));
    // Parameters 1 and 2 are the market, so chunk keyword i binds at index i - first + 3.
    st.bind(1, config.location_code);
    st.bind(2, config.language_code);
    // Normalised here so callers may pass raw text; a keyword given twice binds twice and matches
    // the same row.
    for (auto i = first; i < last; ++i)
      st.bind(static_cast<int>(i - first) + 3, normalize_keyword(keywords[i]));
    while (st.step()) {
      KeywordMetrics m{st.get_text(0), st.get_opt_int64(1), st.get_opt_int64(2),
                       st.get_opt_double(3), st.get_opt_text(4)};
      // The key is copied out first so the stored value keeps its own keyword; moving both out of
      // m would leave one of them empty.
      auto key = m.keyword;
      out.insert_or_assign(std::move(key), std::move(m));
    }
  }
  return out;
}

// Each requested keyword is normalised to match the map's stored keys; keywords not in the map are
// left out, so the result can be shorter than `keywords`.
std::vector<KeywordMetrics> cached_metrics_rows(
    const std::vector<std::string>& keywords,
    const std::unordered_map<std::string, KeywordMetrics>& cached) {
  std::vector<KeywordMetrics> rows;
  for (const auto& k : keywords)
    if (auto it = cached.find(normalize_keyword(k)); it != cached.end()) rows.push_back(it->second);
  return rows;
}

}  // namespace kestrune::dataforseo
