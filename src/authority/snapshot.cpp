/*
 * Builds a daily authority snapshot for one domain or for every tracked domain. A sorted map from
 * domain to AuthorityValues collects the values. Open PageRank fills it first for all domains at
 * once, then Ahrefs, Moz and the site's referring-domain count fill it domain by domain. A
 * provider failure becomes a logged warning and leaves its values empty. Only after all gathering
 * is done are the rows upserted, one connection per row.
 */
#include "authority/snapshot.hpp"

#include <map>

#include "authority/providers.hpp"
#include "core/caught.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "db/sites.hpp"

namespace kestrune::authority {

namespace {

// The Open PageRank score and rank of every domain of `map`. A failing batch drops what the
// earlier batches gave: either every domain gets its values or none does.
void apply_open_pagerank(const core::AppState& state, const std::vector<std::string>& domains,
                         std::map<std::string, AuthorityValues>& map) {
  std::vector<OprEntry> scores;
  try {
    // Any batch's exception lands here, so values from batches that already succeeded are dropped
    // together with the failure.
    scores = opr_scores(state, domains);
  } catch (...) {
    core::log::warn(k_log_target, "open pagerank failed", {{"error", core::caught_error().text()}});
    return;
  }
  for (const OprEntry& entry : scores) {
    const auto it = map.find(entry.domain);
    if (it == map.end()) continue;  // a domain that was not asked
    it->second.opr = entry.score;
    it->second.opr_rank = entry.rank;
  }
}

// Runs one per-domain provider request; a failure is logged and gives none.
template <class F>
std::optional<double> ask_provider(std::string_view warning, const std::string& domain, F&& ask) {
  try {
    // The exception becomes a warning with the domain and the error text, and none is returned, so
    // one provider failing for one domain leaves every other value untouched.
    return ask();
  } catch (...) {
    core::log::warn(k_log_target, warning,
                    {{"domain", domain}, {"error", core::caught_error().text()}});
    return std::nullopt;
  }
}

void upsert_row(db::Pool& pool, const std::string& domain, const std::string& day,
                const AuthorityValues& v) {
  auto conn = pool.acquire();
  // The conflict target (domain, day) makes a second snapshot on the same day overwrite every
  // value, including with NULL when a provider failed that time.
  conn->execute(
      "INSERT INTO authority_history (domain, day, opr, opr_rank, ahrefs_dr, moz_da, "
      "ref_domains, checked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)\n"
      "ON CONFLICT(domain, day) DO UPDATE SET opr = excluded.opr, opr_rank = excluded.opr_rank, "
      "ahrefs_dr = excluded.ahrefs_dr,\n"
      "moz_da = excluded.moz_da, ref_domains = excluded.ref_domains, checked_at = "
      "excluded.checked_at",
      domain, day, v.opr, v.opr_rank, v.ahrefs_dr, v.moz_da, v.ref_domains, core::now_unix());
}

}  // namespace

std::vector<std::string> tracked_domains(db::Pool& pool) {
  std::vector<std::string> domains;
  auto conn = pool.acquire();
  auto st =
      conn->prepare("SELECT domain FROM sites UNION SELECT domain FROM watched_domains ORDER BY 1");
  while (st.step()) domains.push_back(st.get_text(0));
  return domains;
}

std::optional<std::int64_t> site_ref_domains(db::Pool& pool, std::string_view domain) {
  const auto site = db::get_site(pool, domain);
  // An unknown site gives none without running the count query, which keeps "not a site" apart
  // from "a site with zero links".
  if (!site) return std::nullopt;
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT COUNT(DISTINCT d.domain) FROM listings l JOIN directories d ON d.id = "
      "l.directory_id\n"
      "WHERE l.site_id = ? AND l.link_found = 1 AND d.domain != ''");
  st.bind_all(site->id);
  // COUNT always yields exactly one row, so a single step is enough; a site without found links
  // gives 0, not none.
  st.step();
  return st.get_int64(0);
}

std::uint64_t snapshot_authority(const core::AppState& state,
                                 std::optional<std::string_view> domain) {
  // An explicit domain is normalised, while tracked domains are used as stored.
  const std::vector<std::string> domains =
      domain ? std::vector<std::string>{core::normalize_domain(*domain)}
             : tracked_domains(*state.db);
  if (domains.empty()) return 0;
  std::map<std::string, AuthorityValues> map;
  // The map removes duplicates and orders the keys, and its size is what the function returns.
  for (const std::string& d : domains) map.emplace(d, AuthorityValues{});

  const core::Settings& settings = *state.settings;
  // Without a key, Open PageRank is skipped silently and opr and opr_rank stay NULL.
  if (settings.openpagerank_key) apply_open_pagerank(state, domains, map);
  for (const std::string& d : domains) {
    AuthorityValues& values = map.at(d);
    if (settings.ahrefs_key) {
      values.ahrefs_dr =
          ask_provider("ahrefs failed", d, [&] { return ahrefs_domain_rating(state, d); });
    }
    if (settings.moz) {
      values.moz_da = ask_provider("moz failed", d, [&] { return moz_domain_authority(state, d); });
    }
    values.ref_domains = site_ref_domains(*state.db, d);
  }

  // The day is taken once, after all provider calls, so every row of this run falls on the same
  // day even if the calls cross midnight.
  const std::string day = core::format_day(core::now_unix());
  for (const auto& [d, values] : map) upsert_row(*state.db, d, day, values);
  return map.size();
}

}  // namespace kestrune::authority
