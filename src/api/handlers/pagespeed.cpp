#include "api/handlers/pagespeed.hpp"

#include "api/readers.hpp"
#include "api/site_lookup.hpp"
#include "pagespeed/pagespeed.hpp"
#include "wins/top_pages.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr std::size_t k_max_urls = 25;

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
  PageSpeedRun body =
      read_optional_json<PageSpeedRun>(request, k_pagespeed_run).value_or(PageSpeedRun{});
  db::Site site = require_site(state, domain);

  std::vector<std::string> urls;
  if (body.urls && !body.urls->empty())
    urls = std::move(*body.urls);
  else
    urls = wins::top_pages(*state.db, site.id, 10, 28);
  if (urls.size() > k_max_urls) urls.resize(k_max_urls);
  if (urls.empty()) urls.push_back("https://" + site.domain + "/");
  for (const auto& url : urls) {
    if (!pagespeed::url_on_site(url, site.domain))
      throw ApiError(422, pagespeed::not_on_site_message(url, site.domain));
  }
  std::string strategy = body.strategy.value_or("mobile");

  const std::size_t count = urls.size();
  pagespeed::spawn_pagespeed_task(state, std::move(site), std::move(urls), std::move(strategy));
  return Response::json(202, pagespeed::pagespeed_started_to_json(count));
}

Response api_list_pagespeed(const core::AppState& state, Request& request) {
  std::string domain = read_path_text(request, "domain");
  db::Site site = require_site(state, domain);
  return Response::json(
      200, pagespeed::pagespeed_results_json(pagespeed::latest_pagespeed(*state.db, site.id)));
}

}  // namespace kestrune::api::handlers
