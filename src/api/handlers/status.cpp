/*
 * Answers the status route with the status module's view of the app state, serialised as JSON.
 */
#include "api/handlers/status.hpp"

#include "status/status.hpp"
#include "status/status_json.hpp"

namespace kestrune::api::handlers {

Response api_status(const core::AppState& state, Request&) {
  return Response::json(200, status::app_status_to_json(status::app_status(state)));
}

}  // namespace kestrune::api::handlers
