#include "api/handlers/google.hpp"

#include <nlohmann/json.hpp>

#include "api/auth.hpp"
#include "api/readers.hpp"
#include "core/error.hpp"
#include "google/oauth.hpp"

namespace kestrune::api::handlers {

namespace {

const RecordSpec k_callback_query =
    record<google::OAuthCallback>("OAuthCallback", {field("code", &google::OAuthCallback::code),
                                                    field("state", &google::OAuthCallback::state),
                                                    field("error", &google::OAuthCallback::error)});

Response html_page(unsigned status, std::string_view title, std::string_view message) {
  Response response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = google::oauth_result_page(title, message);
  return response;
}

}  // namespace

Response api_google_auth_url(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  const nlohmann::json body = {{"url", google::google_auth_url(state)}};
  return Response::json(200, body.dump());
}

Response oauth_google_callback(const core::AppState& state, Request& request) {
  const auto callback = read_query<google::OAuthCallback>(request, k_callback_query);
  try {
    google::complete_google_connection(state, callback);
  } catch (const core::AppError& e) {
    return html_page(400, "Connection failed", e.text());
  }
  return html_page(200, "Search Console connected",
                   "kestrune can now read your Search Console data.");
}

Response api_google_disconnect(const core::AppState& state, Request& request) {
  require_admin_token(request, *state.settings);
  google::disconnect_google(state);
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
