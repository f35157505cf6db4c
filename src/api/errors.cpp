/*
 * Builds the admin API's error answers. Every mapping here ends in error_response, which wraps the
 * message in a one-key JSON object under the chosen status. run_handler is the entry point for
 * handlers: it answers Rejection and ApiError directly and sends anything else through
 * caught_error_response, which picks the AppError, DbError or TaskRefused mapping before falling
 * back to a logged 500.
 */
#include "api/errors.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "core/json.hpp"
#include "core/log.hpp"

namespace kestrune::api {

namespace {
// The log target shared by every event written in this file.
constexpr std::string_view k_target = "kestrune::api";
}

Response error_response(const ApiError& error) {
  const nlohmann::json body = {{"error", error.message()}};
  return Response::json(error.status, core::dump_json(body));
}

Response db_error_response(const core::DbError& error) {
  core::log::error(k_target, "seo db error", {{"error", error.display()}});
  return error_response(ApiError(500, "database error"));
}

Response app_error_response(const core::AppError& error) {
  switch (error.kind()) {
    case core::AppError::Kind::Db:
      return db_error_response(*error.db_error());
    case core::AppError::Kind::Invalid:
      return error_response(ApiError(422, error.text()));
    case core::AppError::Kind::Http:
    case core::AppError::Kind::Upstream:
      core::log::warn(k_target, "seo upstream error", {{"error", error.text()}});
      return error_response(ApiError(502, error.text()));
  }
  // Reached only when kind() holds a value that none of the cases above names; it is answered like
  // a database failure.
  return error_response(ApiError(500, "database error"));
}

Response run_handler(const Handler& handler, Request& request) {
  try {
    return handler(request);
  } catch (const Rejection& r) {
    return Response::text(r.status, r.what());
  } catch (const ApiError& e) {
    return error_response(e);
  } catch (...) {
    // Any other exception is captured as a CaughtError and mapped by its type.
    return caught_error_response(core::caught_error());
  }
}

Response refusal_response(const core::TaskRefused& refused) {
  core::log::warn(k_target, "seo limit reached", {{"error", refused.what()}});
  Response response = error_response(ApiError(503, refused.what()));
  // The header is added after the body is built, so a refusal answers 503 with "Retry-After: 30".
  response.headers.emplace_back("Retry-After", std::to_string(k_retry_after_seconds));
  return response;
}

Response caught_error_response(const core::CaughtError& caught) {
  // The first matching type decides: AppError is tried before DbError, and TaskRefused last.
  if (const auto* e = caught.get<core::AppError>()) return app_error_response(*e);
  if (const auto* e = caught.get<core::DbError>()) return db_error_response(*e);
  if (const auto* e = caught.get<core::TaskRefused>()) return refusal_response(*e);
  core::log::error(k_target, "seo handler failed", {{"error", caught.text()}});
  return error_response(ApiError(500, "internal error"));
}

}  // namespace kestrune::api
