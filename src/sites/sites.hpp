// The registered sites every feature works on: add, update, list and remove them. The admin API
// and the command line both call these, so a rule is written once.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "db/sites.hpp"
#include "gsc/last_sync.hpp"

namespace kestrune::sites {

// The rule a new site's normalised domain must pass where it is checked: 1 to 253 bytes, at least
// one ".", only ASCII letters, digits, "-" and ".".
bool valid_site_domain(std::string_view domain);

// Whether add_site holds the normalised domain to valid_site_domain.
enum class DomainCheck {
  Strict,   // refuse a domain that fails the rule (the admin API)
  AsGiven,  // store whatever the normalisation gives (the command line)
};

// Registers normalize_domain(domain) with its first label as brand term; an already registered
// site keeps its row. Strict: throws AppError Invalid "invalid domain" when the normalised domain
// fails the rule, writing nothing. Returns the site as stored, read back by the stored domain.
// Database failures throw the DbError itself (row_not_found() when the row vanished).
db::Site add_site(db::Pool& pool, std::string_view domain, DomainCheck check);

// The members of a site an update may change; an absent member keeps its value.
struct SiteUpdate {
  std::optional<std::string> gsc_property;              // trimmed; blank clears it
  std::optional<std::vector<std::string>> brand_terms;  // cleaned by core::clean_terms
  std::optional<std::vector<std::string>> competitors;  // cleaned by core::clean_terms
};

// Writes `update` to `site`'s row and returns the site as stored, read back by its stored domain
// (normalising the stored text again could change it and miss the row). Database failures throw
// the DbError itself (row_not_found() when the row vanished).
db::Site update_site(db::Pool& pool, const db::Site& site, const SiteUpdate& update);

// Removes the site registered under normalize_domain(domain) with its rows, and the key/value
// entries keyed by its id (a later site that gets the same id inherits nothing). False when there
// was none.
bool delete_site(db::Pool& pool, std::string_view domain);

// A site with its newest recorded Search Console sync.
struct SiteListing {
  db::Site site;
  std::optional<gsc::LastSync> last_sync;
};

// Every site in byte order of the domain, each with its last sync.
std::vector<SiteListing> list_sites_with_last_sync(db::Pool& pool);

}  // namespace kestrune::sites
