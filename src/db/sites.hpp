// The registered sites: one row of `sites`, loaded the same way everywhere.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::db {

struct Site {
  std::int64_t id = 0;
  std::string domain;
  std::optional<std::string> gsc_property;
  std::vector<std::string> brand_terms;
  std::vector<std::string> competitors;
  std::int64_t created_at = 0;
};

// The site registered under normalize_domain(domain), or none. Fails with DbError (unwrapped),
// also when its term lists are not JSON arrays of strings.
std::optional<Site> get_site(Pool& pool, std::string_view domain);
// The site whose stored domain is exactly `domain` (no normalisation), or none. Used to read a row
// back after writing it: normalising an already normalised domain again can change it
// ("https://x.com" left by "http://https://x.com" would become "x.com").
std::optional<Site> get_site_by_stored_domain(Pool& pool, std::string_view domain);
// True when the row `site.id` of `sites` is still this site: the same domain and created_at. A
// run of a site that was deleted meanwhile must not write, above all not into a later site that
// got the freed id. (A site deleted and registered again under the same domain within the same
// second is the same site to this test.) Call it inside the write's transaction (BEGIN
// IMMEDIATE), so the answer holds until the commit. Fails with DbError.
bool site_unchanged(Connection& conn, const Site& site);
// The error a run keeps (where it keeps one) when it wrote nothing because its site is gone.
inline constexpr std::string_view k_site_gone_message = "the site was deleted during the run";
// Logs the warning "site gone, run results dropped" with `site` and `run` (the kind of run).
void log_site_gone(const Site& site, std::string_view run);
// Every site in byte order of the domain. Fails with DbError (unwrapped).
std::vector<Site> list_sites(Pool& pool);
// Decodes the current row of a statement selecting the site columns by name.
Site site_from_row(const Statement& row);
// A JSON array of strings as compact text, and back (DbError when not an array of strings).
std::string terms_to_json(const std::vector<std::string>& terms);
std::vector<std::string> terms_from_json(std::string_view text, std::string_view column);

}  // namespace kestrune::db
