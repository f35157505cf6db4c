/*
 * Handles the authority routes. Each handler reads its input through the shared readers, calls the
 * authority module with the app state or its database, and serializes the result. Watching a
 * domain runs three steps in order: it stores the watch, snapshots that one domain, then reads
 * back a single history row. Because of that order, the answer already holds the row just taken.
 * Refresh and check both answer with a plain domain count.
 */
#include "api/handlers/authority.hpp"

#include "api/readers.hpp"
#include "authority/authority_json.hpp"
#include "authority/history.hpp"
#include "authority/refresh.hpp"
#include "authority/snapshot.hpp"
#include "authority/watch.hpp"
#include "core/error.hpp"

namespace kestrune::api::handlers {

namespace {

// The most history rows read for one domain per request.
constexpr std::int64_t k_history_limit = 104;

// The watch request body, filled by read_json from the single "domain" key.
struct WatchBody {
  std::string domain;
};
const RecordSpec<WatchBody> k_watch_body =
    record<WatchBody>("WatchBody", {field("domain", &WatchBody::domain)});

}  // namespace

Response api_refresh_directory_authority(const core::AppState& state, Request&) {
  const std::uint64_t count = authority::refresh_directory_authority(state);
  return Response::json(200, authority::domains_count_to_json(count));
}

Response api_list_authority(const core::AppState& state, Request&) {
  return Response::json(200,
                        authority::summaries_to_json(authority::authority_summaries(*state.db)));
}

Response api_watch_domain(const core::AppState& state, Request& request) {
  const WatchBody body = read_json(request, k_watch_body);
  const auto domain = authority::parse_watch_domain(body.domain);
  // parse_watch_domain gives nothing for text that is not a domain, and the raw text the client
  // sent goes into the 422 message.
  if (!domain) throw core::AppError::invalid(authority::not_a_domain_message(body.domain));
  authority::watch_domain(*state.db, *domain);
  authority::snapshot_authority(state, *domain);
  // A limit of 1 returns only the newest row, which is the snapshot taken on the line above.
  const auto history = authority::authority_history(*state.db, *domain, 1);
  return Response::json(200, authority::watched_to_json(*domain, history));
}

Response api_check_authority(const core::AppState& state, Request&) {
  // Passing std::nullopt instead of a domain asks snapshot_authority to cover every tracked
  // domain.
  const std::uint64_t count = authority::snapshot_authority(state, std::nullopt);
  return Response::json(200, authority::domains_count_to_json(count));
}

Response api_authority_history(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const auto rows = authority::authority_history(*state.db, domain, k_history_limit);
  return Response::json(200, authority::history_to_json(rows));
}

Response api_unwatch_domain(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  // A false result means no watch existed under that name.
  if (!authority::unwatch_domain(*state.db, domain)) throw ApiError(404, "not watched");
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
