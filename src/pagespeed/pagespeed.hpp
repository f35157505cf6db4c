// PageSpeed Insights runs: one measurement of one page of a site (performance category only),
// stored as a row of `pagespeed` whether it succeeded or not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_state.hpp"
#include "db/sites.hpp"

namespace kestrune::pagespeed {

// One stored run. The list's JSON writes the members in this order.
struct PageSpeedResult {
  std::string url;
  std::string strategy;  // "mobile" or "desktop"
  std::int64_t ran_at = 0;
  std::optional<double> score;  // lab performance score x 100, rounded to a whole number
  std::optional<double> lcp_ms;
  std::optional<double> cls;
  std::optional<double> tbt_ms;
  std::optional<double> field_lcp_ms;
  std::optional<double> field_inp_ms;
  std::optional<double> field_cls;  // the reported percentile divided by 100
  std::optional<std::string> error;

  friend bool operator==(const PageSpeedResult&, const PageSpeedResult&) = default;
};

// The built-in PageSpeed Insights v5 runPagespeed endpoint.
inline constexpr std::string_view k_pagespeed_endpoint =
    "https://www.googleapis.com/pagespeedonline/v5/runPagespeed";

// True when `url` parses as an absolute URL with a host whose normalize_domain form is exactly
// `domain` ("www." in front passes, another subdomain does not; scheme and port are ignored).
bool url_on_site(std::string_view url, std::string_view domain);

// The refusal of a URL off the site: "{url} is not on {domain}".
std::string not_on_site_message(std::string_view url, std::string_view domain);

// "desktop" when `strategy` is exactly "desktop", otherwise "mobile".
std::string_view effective_strategy(std::string_view strategy);

// The metrics of a PageSpeed answer body (JSON text); a value whose path is missing or not a
// number stays empty. `url`, `strategy`, `ran_at` and `error` are left as they are.
void read_pagespeed_metrics(std::string_view body, PageSpeedResult& result);

// Measures `url` for `site` with the effective strategy and stores the row. A failure of the
// measurement (transport, a status outside 2xx, a body that is not JSON) is stored as the row's
// `error` with every metric empty and counts as success; the API key never appears in it. Throws
// AppError (Invalid) "{url} is not on {domain}" without storing anything when the URL is off the
// site, and AppError (Db) when the row cannot be stored. Gives the row; when the site is gone by
// then (deleted, or its id taken by a new site: db::site_unchanged) it is not stored.
PageSpeedResult run_pagespeed(const core::AppState& state, const db::Site& site,
                              const std::string& url, std::string_view strategy);

// Runs `run_pagespeed` for each URL in order, one after another; a failing URL is logged as the
// warning "pagespeed failed" with `url` and `error`, and the next one follows. Never throws.
void pagespeed_task(const core::AppState& state, const db::Site& site,
                    const std::vector<std::string>& urls, const std::string& strategy);

// At most this many URLs per started run.
inline constexpr std::size_t k_max_pagespeed_urls = 25;

// Starts pagespeed_task on a thread of its own over `urls` (none or empty: the site's ten top
// pages of the last 28 days, else its home page), cut to 25, on `strategy` (default "mobile"), and
// gives the number of URLs; a run beyond the PageSpeed runs' share of the task pool waits its turn
// there. Refusal that changes nothing: Invalid "{} is not on {}" for the first URL off the site;
// the task pool's core::TaskRefused when it is stopped or the share and its queue are full.
std::size_t start_pagespeed(const core::AppState& state, db::Site site,
                            std::optional<std::vector<std::string>> urls,
                            std::optional<std::string> strategy);

// The latest row of each (url, strategy) of the site: rows without a score first, then the lowest
// score first, equal scores by url. Fails with DbError.
std::vector<PageSpeedResult> latest_pagespeed(db::Pool& pool, std::int64_t site_id);

// The compact JSON array of `results`, members in declared order, absent values as null.
std::string pagespeed_results_json(const std::vector<PageSpeedResult>& results);
// The answer to a started run: {"status": "started", "urls": n}; compact.
std::string pagespeed_started_to_json(std::size_t urls);

}  // namespace kestrune::pagespeed
