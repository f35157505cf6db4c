/*
 * Runs PageSpeed Insights measurements for a site's pages and keeps each one as a row of the
 * pagespeed table. start_pagespeed picks and checks the URLs, then hands pagespeed_task to the
 * task pool. The task calls run_pagespeed for each URL, which builds the request from the
 * settings, reads the metrics out of the JSON answer and stores the row in an immediate
 * transaction. latest_pagespeed reads back the newest row per URL and strategy, and the two JSON
 * writers turn a start count or those rows into compact text.
 */
#include "pagespeed/pagespeed.hpp"

#include <fmt/format.h>

#include <cmath>
#include <initializer_list>
#include <nlohmann/json.hpp>

#include "core/caught.hpp"
#include "core/error.hpp"
#include "core/form.hpp"
#include "core/http_client.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/run_start.hpp"
#include "core/task_pool.hpp"
#include "core/text.hpp"
#include "core/upstream.hpp"
#include "core/url.hpp"
#include "db/pool.hpp"
#include "wins/top_pages.hpp"

namespace kestrune::pagespeed {

namespace {

constexpr std::string_view k_target = "kestrune::google";  // the target its warnings always had
// The number at `path` inside `root`, when every step exists and the last value is a number.
std::optional<double> number_at(const nlohmann::json& root,
                                std::initializer_list<std::string_view> path) {
  // Walks one key per step; a non-object or a missing key anywhere ends the walk empty, so a
  // partial answer leaves the metric absent instead of throwing.
  const nlohmann::json* node = &root;
  for (auto step : path) {
    if (!node->is_object()) return std::nullopt;
    auto it = node->find(step);
    if (it == node->end()) return std::nullopt;
    node = &*it;
  }
  // A value that is present but not a number, such as a string or null, also counts as absent.
  if (!node->is_number()) return std::nullopt;
  return node->get<double>();
}

void read_metrics(const nlohmann::json& answer, PageSpeedResult& r) {
  r.score = number_at(answer, {"lighthouseResult", "categories", "performance", "score"});
  // Lighthouse gives the score as a fraction from 0 to 1: 0.875 becomes 87.5 and is stored as 88.
  if (r.score) r.score = std::round(*r.score * 100.0);  // half away from zero
  r.lcp_ms =
      number_at(answer, {"lighthouseResult", "audits", "largest-contentful-paint", "numericValue"});
  r.cls =
      number_at(answer, {"lighthouseResult", "audits", "cumulative-layout-shift", "numericValue"});
  r.tbt_ms =
      number_at(answer, {"lighthouseResult", "audits", "total-blocking-time", "numericValue"});
  r.field_lcp_ms = number_at(
      answer, {"loadingExperience", "metrics", "LARGEST_CONTENTFUL_PAINT_MS", "percentile"});
  r.field_inp_ms = number_at(
      answer, {"loadingExperience", "metrics", "INTERACTION_TO_NEXT_PAINT", "percentile"});
  r.field_cls = number_at(
      answer, {"loadingExperience", "metrics", "CUMULATIVE_LAYOUT_SHIFT_SCORE", "percentile"});
  // The field CLS percentile arrives scaled by 100, so 10 is stored as 0.1.
  if (r.field_cls) r.field_cls = *r.field_cls / 100.0;
}

std::string request_url(const core::Settings& settings, std::string_view url,
                        std::string_view strategy) {
  const core::GoogleConfig* google = settings.google ? &*settings.google : nullptr;
  std::vector<core::FormField> fields = {
      {"url", url}, {"strategy", strategy}, {"category", "performance"}};
  if (google && google->pagespeed_key) fields.emplace_back("key", *google->pagespeed_key);
  // A configured but empty endpoint counts as unset and falls back to the built-in address.
  std::string endpoint = google && !google->pagespeed_endpoint.empty()
                             ? google->pagespeed_endpoint
                             : std::string(k_pagespeed_endpoint);
  return endpoint + "?" + core::form_encode(fields);
}

// Stores the row; false, writing nothing, when the site is gone (db::site_unchanged).
bool store(db::Pool& pool, const db::Site& site, const PageSpeedResult& r) {
  const std::int64_t site_id = site.id;
  auto conn = pool.acquire();
  // Immediate mode takes the write lock before the site check, so no other writer can change the
  // site between the check and the insert.
  db::Transaction tx(*conn, db::Transaction::Mode::Immediate);
  if (!db::site_unchanged(*conn, site)) return false;
  conn->execute(
      "INSERT INTO pagespeed (site_id, url, strategy, ran_at, score, lcp_ms, cls, tbt_ms, "
      "field_lcp_ms, field_inp_ms, field_cls, error) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
      site_id, r.url, r.strategy, r.ran_at, r.score, r.lcp_ms, r.cls, r.tbt_ms, r.field_lcp_ms,
      r.field_inp_ms, r.field_cls, r.error);
  tx.commit();
  return true;
}

}  // namespace

bool url_on_site(std::string_view url, std::string_view domain) {
  auto parsed = core::Url::parse(url);
  if (!parsed || !parsed->has_host() || parsed->hostname().empty()) return false;
  return core::normalize_domain(parsed->hostname()) == domain;
}

std::string not_on_site_message(std::string_view url, std::string_view domain) {
  return fmt::format("{} is not on {}", url, domain);
}

std::string_view effective_strategy(std::string_view strategy) {
  return strategy == "desktop" ? "desktop" : "mobile";
}

void read_pagespeed_metrics(std::string_view body, PageSpeedResult& result) {
  // Parsing without exceptions turns a body that is not JSON into a discarded value, which is not
  // an object, so every metric stays empty.
  auto answer = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  read_metrics(answer, result);
}

PageSpeedResult run_pagespeed(const core::AppState& state, const db::Site& site,
                              const std::string& url, std::string_view strategy) {
  // The check comes before anything is sent or stored, so an off-site URL leaves no row.
  if (!url_on_site(url, site.domain))
    throw core::AppError::invalid(not_on_site_message(url, site.domain));
  PageSpeedResult result;
  result.url = url;
  // The stored strategy is the effective one, so an unknown strategy is recorded as mobile.
  result.strategy = std::string(effective_strategy(strategy));

  core::HttpRequest request;
  request.method = "GET";
  request.url = request_url(*state.settings, url, result.strategy);
  const auto& google = state.settings->google;
  const std::optional<std::string> key = google ? google->pagespeed_key : std::nullopt;

  // ran_at is taken before the request, so it marks the start of the run, failed runs included.
  result.ran_at = core::now_unix();
  try {
    // Google may echo the request address, key included, in an error body: the key goes before
    // the body can reach an error text. A successful answer is read as sent.
    read_metrics(core::read_upstream_json(state.http->send(request), {key.value_or("")}), result);
  } catch (const core::AppError& e) {
    result.error = e.text();  // no transport error names the URL; reading removed the key
  }
  // The row is stored whether the measurement failed or not; only a database failure makes this
  // function throw, rewrapped as AppError.
  try {
    // A vanished site is logged rather than thrown, and the unsaved result is still returned.
    if (!store(*state.db, site, result)) db::log_site_gone(site, "pagespeed");
  } catch (const core::DbError& e) {
    throw core::AppError(e);
  }
  return result;
}

void pagespeed_task(const core::AppState& state, const db::Site& site,
                    const std::vector<std::string>& urls, const std::string& strategy) {
  for (const auto& url : urls) {
    try {
      run_pagespeed(state, site, url, strategy);
    } catch (...) {
      core::log::warn(k_target, "pagespeed failed",
                      {{"url", url}, {"error", core::caught_error().text()}});
    }
  }
}

std::vector<PageSpeedResult> latest_pagespeed(db::Pool& pool, std::int64_t site_id) {
  std::vector<PageSpeedResult> results;
  auto conn = pool.acquire();
  // The correlated subquery keeps only the highest id per url and strategy, the newest insert, so
  // older runs stay in the table but are not listed.
  auto st = conn->prepare(
      "SELECT url, strategy, ran_at, score, lcp_ms, cls, tbt_ms, field_lcp_ms, field_inp_ms, "
      "field_cls, error FROM pagespeed p\n"
      "WHERE site_id = ? AND id = (SELECT MAX(id) FROM pagespeed q WHERE q.site_id = p.site_id "
      "AND q.url = p.url AND q.strategy = p.strategy)\n"
      "ORDER BY score ASC NULLS FIRST, url");
  st.bind_all(site_id);
  while (st.step()) {
    PageSpeedResult r;
    r.url = st.get_text(0);
    r.strategy = st.get_text(1);
    r.ran_at = st.get_int64(2);
    r.score = st.get_opt_double(3);
    r.lcp_ms = st.get_opt_double(4);
    r.cls = st.get_opt_double(5);
    r.tbt_ms = st.get_opt_double(6);
    r.field_lcp_ms = st.get_opt_double(7);
    r.field_inp_ms = st.get_opt_double(8);
    r.field_cls = st.get_opt_double(9);
    r.error = st.get_opt_text(10);
    results.push_back(std::move(r));
  }
  return results;
}

std::size_t start_pagespeed(const core::AppState& state, db::Site site,
                            std::optional<std::vector<std::string>> urls,
                            std::optional<std::string> strategy) {
  std::vector<std::string> chosen;
  // An empty list from the caller is treated like no list.
  if (urls && !urls->empty())
    chosen = std::move(*urls);
  else
    chosen = wins::top_pages(*state.db, site.id, 10, 28);
  // The cut comes before the home-page fallback and before validation, so URLs past the limit are
  // never checked.
  if (chosen.size() > k_max_pagespeed_urls) chosen.resize(k_max_pagespeed_urls);
  if (chosen.empty()) chosen.push_back("https://" + site.domain + "/");
  for (const auto& url : chosen) {
    // Every URL is checked before anything starts, so one bad URL refuses the whole run and no
    // task is queued.
    if (!url_on_site(url, site.domain))
      throw core::AppError::invalid(not_on_site_message(url, site.domain));
  }
  const std::size_t count = chosen.size();
  // No guard: any number of runs may be started, bounded by the task pool's share of this kind.
  core::ClaimedRun::Steps steps;
  steps.name = "pagespeed";
  // The task outlives this call, so it owns copies of the state, the site and the URL list; the
  // default strategy is filled in here.
  steps.run = [state, site = std::move(site), urls = std::move(chosen),
               strategy = strategy.value_or("mobile")] {
    pagespeed_task(state, site, urls, strategy);
  };
  core::ClaimedRun(std::move(steps)).start(*state.tasks);
  return count;
}

std::string pagespeed_started_to_json(std::size_t urls) {
  nlohmann::ordered_json answer;
  answer["status"] = "started";
  answer["urls"] = urls;
  return core::dump_json(answer);
}

// Absent values become null, so every row carries all eleven members.
std::string pagespeed_results_json(const std::vector<PageSpeedResult>& results) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& r : results) {
    nlohmann::ordered_json row;
    row["url"] = r.url;
    row["strategy"] = r.strategy;
    row["ran_at"] = r.ran_at;
    row["score"] = core::json_or_null<nlohmann::ordered_json>(r.score);
    row["lcp_ms"] = core::json_or_null<nlohmann::ordered_json>(r.lcp_ms);
    row["cls"] = core::json_or_null<nlohmann::ordered_json>(r.cls);
    row["tbt_ms"] = core::json_or_null<nlohmann::ordered_json>(r.tbt_ms);
    row["field_lcp_ms"] = core::json_or_null<nlohmann::ordered_json>(r.field_lcp_ms);
    row["field_inp_ms"] = core::json_or_null<nlohmann::ordered_json>(r.field_inp_ms);
    row["field_cls"] = core::json_or_null<nlohmann::ordered_json>(r.field_cls);
    row["error"] = core::json_or_null<nlohmann::ordered_json>(r.error);
    out.push_back(std::move(row));
  }
  return core::dump_json(out);
}

}  // namespace kestrune::pagespeed
