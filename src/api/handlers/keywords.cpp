/*
 * Handles the keyword routes. The radar turns its query into bounded parameters with report_bounds
 * before calling keyword_report. The site metrics route fetches metrics for the site's queries
 * over a window of days. The look-up route trims its keyword list, can fetch fresh metrics first,
 * then answers from the cache only.
 */
#include "api/handlers/keywords.hpp"

#include "api/readers.hpp"
#include "api/report_query.hpp"
#include "api/site_lookup.hpp"
#include "dataforseo/dataforseo_json.hpp"
#include "dataforseo/metrics.hpp"
#include "keywords/keywords.hpp"
#include "keywords/keywords_json.hpp"

namespace kestrune::api::handlers {

namespace {

// The window in days used by both site routes when the query gives none.
constexpr std::uint32_t k_default_days = 28;
// report_bounds fills absent radar parameters and bounds the given ones using these values.
constexpr ReportDefaults k_radar_defaults{5, 300, 1000, k_default_days};
// The most keywords a single look-up request handles.
constexpr std::size_t k_max_lookup_keywords = 100;

struct DaysQuery {
  std::optional<std::uint32_t> days;
};
const RecordSpec<DaysQuery> k_days_query =
    record<DaysQuery>("DaysQuery", {field("days", &DaysQuery::days)});

struct MetricsBody {
  std::vector<std::string> keywords;
  // Starts false, so only a body that sets "fetch" to true triggers the upstream fetch.
  bool fetch = false;
};
const RecordSpec<MetricsBody> k_metrics_body = record<MetricsBody>(
    "MetricsBody",
    {field("keywords", &MetricsBody::keywords), defaulted(field("fetch", &MetricsBody::fetch))});

}  // namespace

Response api_get_keywords(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const ReportQuery query = read_report_query(request);
  const db::Site site = require_site(state, domain);
  const ReportBounds bounds = report_bounds(query, k_radar_defaults);
  // keyword_radar reads 0 days as 1 and more than 480 as 480.
  const auto report = keywords::keyword_report(state, site.id, bounds.min_impressions,
                                               static_cast<std::size_t>(bounds.limit), bounds.days);
  return Response::json(200, keywords::radar_report_to_json(report));
}

Response api_fetch_site_keyword_metrics(const core::AppState& state, Request& request) {
  const std::string domain = read_path_text(request, "domain");
  const DaysQuery query = read_query(request, k_days_query);
  const db::Site site = require_site(state, domain);
  const auto counts =
      keywords::fetch_site_keyword_metrics(state, site.id, query.days.value_or(k_default_days));
  return Response::json(200, dataforseo::fetch_counts_to_json(counts));
}

Response api_post_keyword_metrics(const core::AppState& state, Request& request) {
  MetricsBody body = read_json(request, k_metrics_body);
  // Keeps the first 100 in request order; with 150 keywords, the last 50 are dropped without an
  // error.
  if (body.keywords.size() > k_max_lookup_keywords) body.keywords.resize(k_max_lookup_keywords);
  // The fetch comes before the cache read so that freshly fetched metrics appear in the answer.
  if (body.fetch) dataforseo::fetch_keyword_metrics(state, body.keywords);
  const auto cached = dataforseo::load_cached_metrics(state, body.keywords);
  // Each requested keyword is paired with whatever metrics the cache holds for it.
  return Response::json(200, dataforseo::keyword_metrics_to_json(
                                 dataforseo::cached_metrics_rows(body.keywords, cached)));
}

}  // namespace kestrune::api::handlers
