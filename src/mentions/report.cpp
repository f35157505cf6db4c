/*
 * Builds the mentions report on one pooled connection. read_trend sums the result rows of the
 * site's newest finished runs, and only when there is at least one does read_latest load every
 * result of the newest run and tally share of voice. The trend must be read first because the
 * latest run's id is taken from its last entry.
 */
#include "mentions/report.hpp"

#include "core/json.hpp"

namespace kestrune::mentions {

namespace {

std::vector<TrendEntry> read_trend(db::Connection& conn, std::int64_t site_id) {
  // finished_at IS NOT NULL leaves out runs still going. The LEFT JOIN keeps a finished run that
  // has no result rows: COUNT(m.id) gives 0 and each SUM gives NULL, which the optional reads
  // below turn into 0. The limit matches k_trend_runs.
  auto st = conn.prepare(
      "SELECT r.id, r.started_at, COUNT(m.id), SUM(m.mentioned), SUM(m.cited), SUM(m.error IS NOT "
      "NULL)\n"
      "FROM mention_runs r LEFT JOIN mention_results m ON m.run_id = r.id\n"
      "WHERE r.site_id = ? AND r.finished_at IS NOT NULL GROUP BY r.id ORDER BY r.id DESC LIMIT "
      "26");
  st.bind_all(site_id);
  std::vector<TrendEntry> newest_first;
  while (st.step()) {
    TrendEntry e;
    e.run_id = st.get_int64(0);
    e.started_at = st.get_int64(1);
    e.answers = st.get_int64(2);
    e.mentioned = st.get_opt_int64(3).value_or(0);
    e.cited = st.get_opt_int64(4).value_or(0);
    e.errors = st.get_opt_int64(5).value_or(0);
    newest_first.push_back(e);
  }
  // Rows arrive newest first. Reversing them makes the vector oldest first, so back() is the
  // newest run.
  return {newest_first.rbegin(), newest_first.rend()};
}

LatestRun read_latest(db::Connection& conn, std::int64_t run_id, const db::Site& site) {
  LatestRun latest;
  latest.run_id = run_id;
  auto st = conn.prepare(
      "SELECT m.prompt_id, p.prompt, m.engine, m.model, m.mentioned, m.cited, m.brand_rank, "
      "m.competitors, m.urls, m.answer, m.error\n"
      "FROM mention_results m JOIN prompts p ON p.id = m.prompt_id WHERE m.run_id = ? ORDER BY "
      "p.id, m.engine");
  st.bind_all(run_id);
  while (st.step()) {
    ReportResult r;
    r.prompt_id = st.get_int64(0);
    r.prompt = st.get_text(1);
    r.engine = st.get_text(2);
    r.model = st.get_text(3);
    r.mentioned = st.get_int64(4) != 0;
    r.cited = st.get_int64(5) != 0;
    r.brand_rank = st.get_opt_int64(6);
    r.competitors =
        core::string_list_from_json(st.get_text(7)).value_or(std::vector<std::string>{});
    r.urls_json = st.get_text(8);
    r.answer = st.get_opt_text(9);
    r.error = st.get_opt_text(10);
    // Each competitor name in an answer adds one to that name. A mentioned answer adds one under
    // the site's domain. For example, two answers that both list the same competitor, one of which
    // mentions the site, give that competitor 2 and the domain 1.
    for (const auto& name : r.competitors) ++latest.share_of_voice[name];
    if (r.mentioned) ++latest.share_of_voice[site.domain];
    latest.results.push_back(std::move(r));
  }
  return latest;
}

}  // namespace

MentionsReport mentions_report(db::Pool& pool, const db::Site& site) {
  auto conn = pool.acquire();
  MentionsReport report;
  report.trend = read_trend(*conn, site.id);
  if (!report.trend.empty()) report.latest = read_latest(*conn, report.trend.back().run_id, site);
  return report;
}

}  // namespace kestrune::mentions
