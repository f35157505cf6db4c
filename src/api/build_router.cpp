/*
 * Builds the API's router from the application state. Each route pairs a method and path pattern
 * with a handler bound to a copy of the state. The router runs the admin token check before any
 * route not marked open. Routes that read a JSON body pass json_body; the others take the default
 * options.
 */
#include "api/build_router.hpp"

#include "api/auth.hpp"
#include "api/handlers/google.hpp"
#include "api/handlers/gsc_sync.hpp"
#include "api/handlers/pagespeed.hpp"
#include "api/handlers/search_console.hpp"
#include "api/handlers/sites.hpp"
#include "api/handlers/status.hpp"
#include "api/handlers/wins.hpp"

namespace kestrune::api {

namespace {

// Binds a handler of the form Response(const AppState&, Request&) to a copy of the state.
template <class F>
Handler with_state(const core::AppState& state, F handler) {
  // Both are captured by value, so each handler keeps its own state and function after
  // build_router returns.
  return [state, handler](Request& request) { return handler(state, request); };
}

}  // namespace

Router build_router(const core::AppState& state) {
  Router router;
  // Captures the shared settings pointer, so the settings stay alive as long as the router does.
  router.set_admin_check([settings = state.settings](const Request& request) {
    require_admin_token(request, *settings);
  });
  constexpr RouteOptions json_body{.body = BodyUse::Json};
  router.add("GET", "/api/status", with_state(state, handlers::api_status));
  router.add("GET", "/api/sites", with_state(state, handlers::api_list_sites));
  router.add("POST", "/api/sites", with_state(state, handlers::api_add_site), json_body);
  router.add("PATCH", "/api/sites/{domain}", with_state(state, handlers::api_update_site),
             json_body);
  router.add("DELETE", "/api/sites/{domain}", with_state(state, handlers::api_delete_site));
  router.add("GET", "/api/google/auth-url", with_state(state, handlers::api_google_auth_url));
  router.add("DELETE", "/api/google", with_state(state, handlers::api_google_disconnect));
  // This is the only route marked open, so it is reached with no bearer token at all.
  router.add("GET", "/oauth/google/callback", with_state(state, handlers::oauth_google_callback),
             {.access = Access::Open});
  // This POST has no json_body, so it gets the default body options, as does the sitemap submit
  // below.
  router.add("POST", "/api/sites/{domain}/gsc/sync",
             with_state(state, handlers::api_start_gsc_sync));
  router.add("GET", "/api/sites/{domain}/gsc/sync", with_state(state, handlers::api_get_gsc_sync));
  router.add("GET", "/api/sites/{domain}/wins", with_state(state, handlers::api_get_wins));
  router.add("GET", "/api/sites/{domain}/page", with_state(state, handlers::api_get_page_report));
  router.add("GET", "/api/sites/{domain}/pagespeed",
             with_state(state, handlers::api_list_pagespeed));
  router.add("POST", "/api/sites/{domain}/pagespeed",
             with_state(state, handlers::api_start_pagespeed), json_body);
  router.add("GET", "/api/google/properties", with_state(state, handlers::api_google_properties));
  router.add("POST", "/api/sites/{domain}/sitemap/submit",
             with_state(state, handlers::api_submit_sitemap));
  return router;
}

}  // namespace kestrune::api
