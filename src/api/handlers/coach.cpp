/*
 * Handles the coach routes. One input struct, CoachInput, is read either from the query string or
 * from a JSON body, and an absent domain falls back to the default coach domain. The GET audit
 * route calls coach_audit with the HTTP client alone. The GET strategy route and the POST route
 * both go through strategy_answer, which calls coach_strategy with the whole app state.
 */
#include "api/handlers/coach.hpp"

#include "api/readers.hpp"
#include "coach/audit.hpp"
#include "coach/coach_json.hpp"
#include "coach/domain.hpp"
#include "coach/strategy.hpp"

namespace kestrune::api::handlers {

namespace {

// The input of every coach route: from the query (CoachQuery) or the JSON body (CoachPostReq).
struct CoachInput {
  std::optional<std::string> domain;
  std::optional<std::string> sitemap;

  // The domain as given (even empty), else the default coach domain.
  std::string domain_or_default() const {
    return domain.value_or(std::string(coach::k_default_coach_domain));
  }
};

// Both specs fill the same struct from the same keys and differ only in name, so the query form
// and the body form accept identical input.
const RecordSpec<CoachInput> k_coach_query = record<CoachInput>(
    "CoachQuery", {field("domain", &CoachInput::domain), field("sitemap", &CoachInput::sitemap)});
const RecordSpec<CoachInput> k_coach_post_req = record<CoachInput>(
    "CoachPostReq", {field("domain", &CoachInput::domain), field("sitemap", &CoachInput::sitemap)});

// Used by both GET routes, so the audit and strategy query strings are read alike.
CoachInput read_coach_query(const Request& request) { return read_query(request, k_coach_query); }

// The sitemap is passed on unchanged, and stays absent when none was given.
Response strategy_answer(const core::AppState& state, const CoachInput& input) {
  const auto report = coach::coach_strategy(state, input.domain_or_default(), input.sitemap);
  return Response::json(200, coach::strategy_report_to_compact_json(report));
}

}  // namespace

Response api_get_coach_audit(const core::AppState& state, Request& request) {
  const CoachInput input = read_coach_query(request);
  const auto report = coach::coach_audit(*state.http, input.domain_or_default(), input.sitemap);
  return Response::json(200, coach::audit_report_to_compact_json(report));
}

Response api_get_coach_strategy(const core::AppState& state, Request& request) {
  return strategy_answer(state, read_coach_query(request));
}

// Shares strategy_answer with the GET strategy route; the only difference is that the input comes
// from the body.
Response api_post_coach_audit(const core::AppState& state, Request& request) {
  return strategy_answer(state, read_json(request, k_coach_post_req));
}

}  // namespace kestrune::api::handlers
