/*
 * Scores every distinct directory and site domain through Open PageRank and upserts each usable
 * entry into the authority table, keyed by normalised domain. The whole domain list is read before
 * the first request. Each batch callback takes its own connection and writes row by row, so rows
 * from finished batches stay written when a later batch throws.
 */
#include "authority/refresh.hpp"

#include <string>
#include <vector>

#include "authority/providers.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"

namespace kestrune::authority {

namespace {

std::vector<std::string> scored_domains(db::Pool& pool) {
  std::vector<std::string> domains;
  // UNION removes exact duplicates only; two stored spellings that normalise alike are both sent
  // and both upsert the same row.
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT domain FROM directories WHERE domain != '' UNION SELECT domain FROM sites");
  while (st.step()) domains.push_back(st.get_text(0));
  return domains;
}

}  // namespace

std::uint64_t refresh_directory_authority(const core::AppState& state) {
  // Checked here as well as in request_opr so a missing key fails before the database is read.
  if (!state.settings->openpagerank_key) throw core::AppError::invalid(std::string(k_no_opr_key));
  const std::vector<std::string> domains = scored_domains(*state.db);
  std::uint64_t count = 0;
  for_each_opr_batch(state, domains, OprReading::Refresh, [&](std::vector<OprEntry>&& entries) {
    auto conn = state.db->acquire();
    for (const OprEntry& entry : entries) {
      conn->execute(
          "INSERT INTO authority (domain, score, rank, checked_at) VALUES (?, ?, ?, ?) "
          "ON CONFLICT(domain) DO UPDATE SET score = excluded.score, rank = excluded.rank, "
          "checked_at = excluded.checked_at",
          core::normalize_domain(entry.domain), entry.score, entry.rank, core::now_unix());
      ++count;
    }
  });
  return count;
}

}  // namespace kestrune::authority
