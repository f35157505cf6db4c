/*
 * Reads the stored authority row of one domain through a pooled connection; score and rank may be
 * NULL, while checked_at is read as required.
 */
#include "backlinks/overview.hpp"

namespace kestrune::backlinks {

std::optional<SiteAuthority> get_site_authority(db::Pool& pool, std::string_view domain) {
  auto conn = pool.acquire();
  auto st = conn->prepare("SELECT score, rank, checked_at FROM authority WHERE domain = ?");
  st.bind_all(domain);
  if (!st.step()) return std::nullopt;
  return SiteAuthority{st.get_opt_double(0), st.get_opt_int64(1), st.get_int64(2)};
}

}  // namespace kestrune::backlinks
