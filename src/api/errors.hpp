// The admin API's error answers: the JSON error object, the mapping of AppError to statuses with
// its log events, and the wrapper that turns whatever a handler throws into an answer.
#pragma once

#include "api/http.hpp"
#include "api/router.hpp"
#include "core/caught.hpp"
#include "core/error.hpp"

namespace kestrune::api {

// {"error": message} with the error's status, content type "application/json".
Response error_response(const ApiError& error);
// Invalid: 422 with the message; Http and Upstream: 502 with the display text, logged WARN
// "seo upstream error"; Db: as db_error_response.
Response app_error_response(const core::AppError& error);
// Logs ERROR "seo db error" with the database's own message and answers 500 "database error";
// the client never sees the database's text.
Response db_error_response(const core::DbError& error);
// The seconds a refused request is told to wait before it tries again (Retry-After).
inline constexpr int k_retry_after_seconds = 30;

// A start or request refused at a limit: 503 with Retry-After k_retry_after_seconds and
// {"error": the refusal's text}, logged WARN "seo limit reached" with the text.
Response refusal_response(const core::TaskRefused& refused);
// The answer to a failure caught in a handler: AppError and DbError as above, TaskRefused by
// refusal_response, anything else 500 "internal error" (logged ERROR "seo handler failed" with its
// text).
Response caught_error_response(const core::CaughtError& caught);
// Runs `handler`, answering Rejection as plain text, ApiError as its error object and anything
// else by caught_error_response. Never throws.
Response run_handler(const Handler& handler, Request& request);

}  // namespace kestrune::api
