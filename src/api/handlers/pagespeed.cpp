/*
 * Starts PageSpeed runs for a site's pages and lists the latest results. The start handler reads
 * an optional body, resolves the site and passes the URLs and strategy as they are to
 * pagespeed::start_pagespeed. That function returns the count reported in the 202.
 */
#include "api/handlers/pagespeed.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "pagespeed/pagespeed.hpp"

namespace kestrune::api::handlers {

namespace {

// Both members are optional, and unset ones are passed on unset to start_pagespeed.
struct PageSpeedRun {
  std::optional<std::vector<std::string>> urls;
  std::optional<std::string> strategy;
};
const RecordSpec<PageSpeedRun> k_pagespeed_run = record<PageSpeedRun>(
    "PageSpeedRun",
    {field("urls", &PageSpeedRun::urls), field("strategy", &PageSpeedRun::strategy)});

}  // namespace

Response api_start_pagespeed(const core::AppState& state, Request& request) {
  std::string domain = read_path_text(request, "domain");
  // A request with no body to read becomes an empty PageSpeedRun, so both URLs and strategy stay
  // unset.
  PageSpeedRun body =
      read_optional_json<PageSpeedRun>(request, k_pagespeed_run).value_or(PageSpeedRun{});
  db::Site site = require_site(state, domain);

  const std::size_t count = pagespeed::start_pagespeed(state, std::move(site), std::move(body.urls),
                                                       std::move(body.strategy));
  return Response::json(202, pagespeed::pagespeed_started_to_json(count));
}

Response api_list_pagespeed(const core::AppState& state, Request& request) {
  std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  return Response::json(
      200, pagespeed::pagespeed_results_json(pagespeed::latest_pagespeed(*state.db, site.id)));
}

}  // namespace kestrune::api::handlers
