/*
 * Handles the global blocked-domain list. The handlers list the entries, block one domain from a
 * JSON body and unblock one by its path segment. Each is a thin call into the backlinks module's
 * blocked-domain functions on the shared database.
 */
#include "api/handlers/blocked.hpp"

#include <nlohmann/json.hpp>

#include "api/readers.hpp"
#include "backlinks/backlinks_json.hpp"
#include "backlinks/blocked.hpp"
#include "core/json.hpp"

namespace kestrune::api::handlers {

namespace {

// The body of a block request; `reason` may be absent and is passed to block_domain unchanged.
struct BlockBody {
  std::string domain;
  std::optional<std::string> reason;
};
const RecordSpec<BlockBody> k_block_body = record<BlockBody>(
    "BlockBody", {field("domain", &BlockBody::domain), field("reason", &BlockBody::reason)});

}  // namespace

Response api_list_blocked(const core::AppState& state, Request&) {
  return Response::json(
      200, backlinks::blocked_domains_to_json(backlinks::list_blocked_domains(*state.db)));
}

Response api_block_domain(const core::AppState& state, Request& request) {
  const BlockBody body = read_json(request, k_block_body);
  // The count that block_domain returns is the number of directories it deleted, answered under
  // "removed".
  const auto removed = backlinks::block_domain(*state.db, body.domain, body.reason);
  return Response::json(200, core::dump_json(nlohmann::json{{"removed", removed}}));
}

Response api_unblock_domain(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  // A false result means the domain was not on the list.
  if (!backlinks::unblock_domain(*state.db, domain)) throw ApiError(404, "not blacklisted");
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
