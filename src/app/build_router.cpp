#include "app/build_router.hpp"

#include "api/handlers/google.hpp"
#include "api/handlers/gsc_sync.hpp"
#include "api/handlers/pagespeed.hpp"
#include "api/handlers/search_console.hpp"
#include "api/handlers/sites.hpp"
#include "api/handlers/status.hpp"
#include "api/handlers/wins.hpp"

namespace kestrune::app {

namespace {

// Binds a handler of the form Response(const AppState&, Request&) to a copy of the state.
template <class F>
api::Handler with_state(const core::AppState& state, F handler) {
  return [state, handler](api::Request& request) { return handler(state, request); };
}

}  // namespace

api::Router build_router(const core::AppState& state) {
  api::Router router;
  router.add("GET", "/api/status", with_state(state, api::handlers::api_status));
  router.add("GET", "/api/sites", with_state(state, api::handlers::api_list_sites));
  router.add("POST", "/api/sites", with_state(state, api::handlers::api_add_site));
  router.add("PATCH", "/api/sites/{domain}", with_state(state, api::handlers::api_update_site));
  router.add("DELETE", "/api/sites/{domain}", with_state(state, api::handlers::api_delete_site));
  router.add("GET", "/api/google/auth-url", with_state(state, api::handlers::api_google_auth_url));
  router.add("DELETE", "/api/google", with_state(state, api::handlers::api_google_disconnect));
  router.add("GET", "/oauth/google/callback",
             with_state(state, api::handlers::oauth_google_callback));
  router.add("POST", "/api/sites/{domain}/gsc/sync",
             with_state(state, api::handlers::api_start_gsc_sync));
  router.add("GET", "/api/sites/{domain}/gsc/sync",
             with_state(state, api::handlers::api_get_gsc_sync));
  router.add("GET", "/api/sites/{domain}/wins", with_state(state, api::handlers::api_get_wins));
  router.add("GET", "/api/sites/{domain}/page",
             with_state(state, api::handlers::api_get_page_report));
  router.add("POST", "/api/sites/{domain}/pagespeed",
             with_state(state, api::handlers::api_start_pagespeed));
  router.add("GET", "/api/sites/{domain}/pagespeed",
             with_state(state, api::handlers::api_list_pagespeed));
  router.add("GET", "/api/google/properties",
             with_state(state, api::handlers::api_google_properties));
  router.add("POST", "/api/sites/{domain}/sitemap/submit",
             with_state(state, api::handlers::api_submit_sitemap));
  return router;
}

}  // namespace kestrune::app
