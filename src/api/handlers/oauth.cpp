/*
 * Serves the Google connection flow: the consent URL as JSON, the browser callback that completes
 * the connection, and disconnection. The callback turns a core::AppError from
 * complete_google_connection into a 400 HTML page rather than a JSON error, and a success into a
 * 200 page.
 */
#include "api/handlers/oauth.hpp"

#include "api/readers.hpp"
#include "core/error.hpp"
#include "google/google_json.hpp"
#include "google/oauth.hpp"

namespace kestrune::api::handlers {

namespace {

// Reads the redirect's `code`, `state` and `error` parameters from the URL query, not from a body.
const RecordSpec<google::OAuthCallback> k_callback_query =
    record<google::OAuthCallback>("OAuthCallback", {field("code", &google::OAuthCallback::code),
                                                    field("state", &google::OAuthCallback::state),
                                                    field("error", &google::OAuthCallback::error)});

// Builds an HTML answer around google::oauth_result_page, since none of the Response factories
// sets a text/html content type.
Response html_page(unsigned status, std::string_view title, std::string_view message) {
  Response response;
  response.status = status;
  response.content_type = "text/html; charset=utf-8";
  response.body = google::oauth_result_page(title, message);
  return response;
}

}  // namespace

Response api_google_auth_url(const core::AppState& state, Request&) {
  return Response::json(200, google::auth_url_to_json(google::google_auth_url(state)));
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

Response api_google_disconnect(const core::AppState& state, Request&) {
  google::disconnect_google(state);
  return Response::empty(204);
}

}  // namespace kestrune::api::handlers
