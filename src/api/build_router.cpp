#include "api/build_router.hpp"

#include "api/handlers/pagespeed.hpp"
#include "api/handlers/search_console.hpp"
#include "api/handlers/sites.hpp"
#include "api/handlers/status.hpp"

namespace kestrune::api {

namespace {

// Binds a handler of the form Response(const AppState&, Request&) to a copy of the state.
template <class F>
Handler with_state(const core::AppState& state, F handler) {
  return [state, handler](Request& request) { return handler(state, request); };
}

}  // namespace

Router build_router(const core::AppState& state) {
  Router router;
  router.add("GET", "/api/status", with_state(state, handlers::api_status));
  router.add("GET", "/api/sites", with_state(state, handlers::api_list_sites));
  router.add("POST", "/api/sites", with_state(state, handlers::api_add_site));
  router.add("PATCH", "/api/sites/{domain}", with_state(state, handlers::api_update_site));
  router.add("DELETE", "/api/sites/{domain}", with_state(state, handlers::api_delete_site));
  router.add("POST", "/api/sites/{domain}/pagespeed",
             with_state(state, handlers::api_start_pagespeed));
  router.add("GET", "/api/sites/{domain}/pagespeed",
             with_state(state, handlers::api_list_pagespeed));
  router.add("GET", "/api/google/properties", with_state(state, handlers::api_google_properties));
  router.add("POST", "/api/sites/{domain}/sitemap/submit",
             with_state(state, handlers::api_submit_sitemap));
  return router;
}

}  // namespace kestrune::api
