/*
 * Builds the admin API's route table. Each entry pairs a method and a path pattern with an access
 * level and a handler, and can add how the request body is used and whether the handler waits on
 * an outside server. with_state turns each feature handler, which takes the state and the request,
 * into the router's one-argument handler by capturing a copy of the state. Every route therefore
 * reaches the same shared handles without a global. The router is built once, returned by value
 * and handed to the server, which dispatches requests to these entries.
 */
#include "app/build_router.hpp"

#include "api/auth.hpp"
#include "api/handlers/authority.hpp"
#include "api/handlers/backlinks.hpp"
#include "api/handlers/blocked.hpp"
#include "api/handlers/coach.hpp"
#include "api/handlers/dataforseo.hpp"
#include "api/handlers/gsc_sync.hpp"
#include "api/handlers/keywords.hpp"
#include "api/handlers/listings.hpp"
#include "api/handlers/mentions.hpp"
#include "api/handlers/oauth.hpp"
#include "api/handlers/opportunities.hpp"
#include "api/handlers/pagespeed.hpp"
#include "api/handlers/profile.hpp"
#include "api/handlers/search_console.hpp"
#include "api/handlers/sitemap.hpp"
#include "api/handlers/sites.hpp"
#include "api/handlers/status.hpp"
#include "api/handlers/wins.hpp"

namespace kestrune::app {

using api::Access;
using api::BodyUse;
using api::Waits;
namespace handlers = api::handlers;

namespace {

// Binds a handler of the form Response(const AppState&, Request&) to a copy of the state.
template <class F>
api::Handler with_state(const core::AppState& state, F handler) {
  // The lambda captures state and handler by value, so the handler stays valid after the AppState
  // reference passed to build_router is gone. Copying the state copies its shared handles, not the
  // objects behind them, so every route works on the same database pool, caches, run registry and
  // task pool.
  return [state, handler](api::Request& request) { return handler(state, request); };
}

}  // namespace

// Routes whose handlers wait on an outside server (a page, an API, a token exchange) are marked
// Waits::Outbound and run apart from the rest; a route that only starts a background run is not.
api::Router build_router(const core::AppState& state) {
  // Every Access::Admin route passes through this gate, which is built from the settings handle.
  // start_serve clears the api_token when it is missing or too short, and its warning calls that
  // state a disabled admin API.
  api::Router router(api::admin_token_gate(state.settings));
  // Status and the site list, add, update and delete come first. {domain} is a path parameter the
  // handler reads, and only adding and updating read a JSON body.
  router.add("GET", "/api/status", Access::Admin, with_state(state, handlers::api_status));
  router.add("GET", "/api/sites", Access::Admin, with_state(state, handlers::api_list_sites));
  router.add("POST", "/api/sites", Access::Admin, with_state(state, handlers::api_add_site),
             BodyUse::Json);
  router.add("PATCH", "/api/sites/{domain}", Access::Admin,
             with_state(state, handlers::api_update_site), BodyUse::Json);
  router.add("DELETE", "/api/sites/{domain}", Access::Admin,
             with_state(state, handlers::api_delete_site));
  // Building the consent URL is not marked Outbound, while disconnecting and the callback are.
  router.add("GET", "/api/google/auth-url", Access::Admin,
             with_state(state, handlers::api_google_auth_url));
  router.add("DELETE", "/api/google", Access::Admin,
             with_state(state, handlers::api_google_disconnect), BodyUse::None, Waits::Outbound);
  // This is the only Access::Open route in the table, so it is served without the admin token
  // gate.
  router.add("GET", "/oauth/google/callback", Access::Open,
             with_state(state, handlers::oauth_google_callback), BodyUse::None, Waits::Outbound);
  // The same path is registered for POST and GET with different handlers, so the router tells them
  // apart by method as well as path.
  router.add("POST", "/api/sites/{domain}/gsc/sync", Access::Admin,
             with_state(state, handlers::api_start_gsc_sync));
  router.add("GET", "/api/sites/{domain}/gsc/sync", Access::Admin,
             with_state(state, handlers::api_get_gsc_sync));
  router.add("GET", "/api/sites/{domain}/wins", Access::Admin,
             with_state(state, handlers::api_get_wins));
  router.add("GET", "/api/sites/{domain}/page", Access::Admin,
             with_state(state, handlers::api_get_page_report));
  router.add("GET", "/api/sites/{domain}/pagespeed", Access::Admin,
             with_state(state, handlers::api_list_pagespeed));
  router.add("POST", "/api/sites/{domain}/pagespeed", Access::Admin,
             with_state(state, handlers::api_start_pagespeed), BodyUse::Json);
  router.add("GET", "/api/google/properties", Access::Admin,
             with_state(state, handlers::api_google_properties), BodyUse::None, Waits::Outbound);
  router.add("POST", "/api/sites/{domain}/sitemap/submit", Access::Admin,
             with_state(state, handlers::api_submit_sitemap), BodyUse::None, Waits::Outbound);
  // Prompt routes address one prompt by a second parameter, {id}, below its site's {domain}.
  router.add("GET", "/api/sites/{domain}/prompts", Access::Admin,
             with_state(state, handlers::api_get_prompts));
  router.add("POST", "/api/sites/{domain}/prompts", Access::Admin,
             with_state(state, handlers::api_add_prompt), BodyUse::Json);
  router.add("PATCH", "/api/sites/{domain}/prompts/{id}", Access::Admin,
             with_state(state, handlers::api_update_prompt), BodyUse::Json);
  router.add("DELETE", "/api/sites/{domain}/prompts/{id}", Access::Admin,
             with_state(state, handlers::api_delete_prompt));
  router.add("POST", "/api/sites/{domain}/mentions/run", Access::Admin,
             with_state(state, handlers::api_start_mention_run));
  router.add("GET", "/api/sites/{domain}/mentions", Access::Admin,
             with_state(state, handlers::api_get_mentions));
  // On the sitemap path only GET is Outbound; setting it with PATCH and starting a check are not.
  router.add("GET", "/api/sites/{domain}/sitemap", Access::Admin,
             with_state(state, handlers::api_get_sitemap), BodyUse::None, Waits::Outbound);
  router.add("PATCH", "/api/sites/{domain}/sitemap", Access::Admin,
             with_state(state, handlers::api_set_sitemap), BodyUse::Json);
  router.add("POST", "/api/sites/{domain}/sitemap/check", Access::Admin,
             with_state(state, handlers::api_start_sitemap_check));
  router.add("GET", "/api/sites/{domain}/profile", Access::Admin,
             with_state(state, handlers::api_get_profile));
  router.add("PATCH", "/api/sites/{domain}/profile", Access::Admin,
             with_state(state, handlers::api_save_profile), BodyUse::Json);
  // The authority routes sit outside /api/sites. They name watched domains directly by {domain},
  // and a watched domain need not be a registered site (AuthoritySummary::site tells the two
  // apart).
  router.add("POST", "/api/backlinks/authority", Access::Admin,
             with_state(state, handlers::api_refresh_directory_authority), BodyUse::None,
             Waits::Outbound);
  router.add("GET", "/api/authority", Access::Admin,
             with_state(state, handlers::api_list_authority));
  router.add("POST", "/api/authority", Access::Admin, with_state(state, handlers::api_watch_domain),
             BodyUse::Json, Waits::Outbound);
  router.add("POST", "/api/authority/check", Access::Admin,
             with_state(state, handlers::api_check_authority), BodyUse::None, Waits::Outbound);
  router.add("GET", "/api/authority/{domain}", Access::Admin,
             with_state(state, handlers::api_authority_history));
  router.add("DELETE", "/api/authority/{domain}", Access::Admin,
             with_state(state, handlers::api_unwatch_domain));
  // All three coach routes are Outbound, the GET ones included.
  router.add("GET", "/api/coach/audit", Access::Admin,
             with_state(state, handlers::api_get_coach_audit), BodyUse::None, Waits::Outbound);
  router.add("POST", "/api/coach/audit", Access::Admin,
             with_state(state, handlers::api_post_coach_audit), BodyUse::Json, Waits::Outbound);
  router.add("GET", "/api/coach/strategy", Access::Admin,
             with_state(state, handlers::api_get_coach_strategy), BodyUse::None, Waits::Outbound);
  router.add("POST", "/api/opportunities/scan", Access::Admin,
             with_state(state, handlers::api_scan_opportunities), BodyUse::Json, Waits::Outbound);
  // The site's backlink routes follow. Checking all listings or one {id} is Outbound; suggesting
  // and adding directories read JSON bodies but are not Outbound.
  router.add("GET", "/api/sites/{domain}/backlinks", Access::Admin,
             with_state(state, handlers::api_list_backlinks));
  router.add("POST", "/api/sites/{domain}/backlinks/check", Access::Admin,
             with_state(state, handlers::api_check_listings), BodyUse::None, Waits::Outbound);
  router.add("GET", "/api/sites/{domain}/backlinks/pages", Access::Admin,
             with_state(state, handlers::api_backlink_pages));
  router.add("POST", "/api/sites/{domain}/backlinks/suggest", Access::Admin,
             with_state(state, handlers::api_suggest_directories), BodyUse::Json);
  router.add("POST", "/api/sites/{domain}/backlinks", Access::Admin,
             with_state(state, handlers::api_add_directory), BodyUse::Json);
  router.add("POST", "/api/sites/{domain}/backlinks/{id}/check", Access::Admin,
             with_state(state, handlers::api_check_listing), BodyUse::None, Waits::Outbound);
  router.add("PATCH", "/api/sites/{domain}/backlinks/{id}", Access::Admin,
             with_state(state, handlers::api_update_listing), BodyUse::Json);
  router.add("DELETE", "/api/sites/{domain}/backlinks/{id}", Access::Admin,
             with_state(state, handlers::api_delete_directory));
  // The blocked-domain list is global, not per site; unblocking names the domain in the path.
  router.add("GET", "/api/backlinks/blocked", Access::Admin,
             with_state(state, handlers::api_list_blocked));
  router.add("POST", "/api/backlinks/blocked", Access::Admin,
             with_state(state, handlers::api_block_domain), BodyUse::Json);
  router.add("DELETE", "/api/backlinks/blocked/{domain}", Access::Admin,
             with_state(state, handlers::api_unblock_domain));
  router.add("GET", "/api/sites/{domain}/keywords", Access::Admin,
             with_state(state, handlers::api_get_keywords));
  router.add("POST", "/api/sites/{domain}/keywords/metrics", Access::Admin,
             with_state(state, handlers::api_fetch_site_keyword_metrics), BodyUse::None,
             Waits::Outbound);
  router.add("POST", "/api/keyword-metrics", Access::Admin,
             with_state(state, handlers::api_post_keyword_metrics), BodyUse::Json, Waits::Outbound);
  // GET and PUT on the DataForSEO settings are Outbound, but DELETE is not.
  router.add("GET", "/api/dataforseo", Access::Admin,
             with_state(state, handlers::api_get_dataforseo), BodyUse::None, Waits::Outbound);
  router.add("PUT", "/api/dataforseo", Access::Admin,
             with_state(state, handlers::api_put_dataforseo), BodyUse::Json, Waits::Outbound);
  router.add("DELETE", "/api/dataforseo", Access::Admin,
             with_state(state, handlers::api_delete_dataforseo));
  router.add("POST", "/api/serp", Access::Admin, with_state(state, handlers::api_post_serp),
             BodyUse::Json, Waits::Outbound);
  // Returned by value; start_serve wraps it in a shared_ptr to const before handing it to the
  // server.
  return router;
}

}  // namespace kestrune::app
