/*
 * Fetches a site from the database by domain, answering 404 through ApiError when absent.
 */
#include "api/site_lookup.hpp"

#include "api/http.hpp"

namespace kestrune::api {

db::Site require_site(const core::AppState& state, std::string_view domain) {
  auto site = db::get_site(*state.db, domain);
  if (!site) throw ApiError(404, "site not found");
  return std::move(*site);
}

}  // namespace kestrune::api
