#include "api/errors.hpp"

#include <nlohmann/json.hpp>

#include "core/log.hpp"

namespace kestrune::api {

namespace {
constexpr std::string_view k_target = "kestrune::api";
}

Response error_response(const ApiError& error) {
  nlohmann::json body = {{"error", error.message()}};
  return Response::json(error.status,
                        body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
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
  return error_response(ApiError(500, "database error"));
}

Response run_handler(const Handler& handler, Request& request) {
  try {
    return handler(request);
  } catch (const Rejection& r) {
    return Response::text(r.status, r.what());
  } catch (const ApiError& e) {
    return error_response(e);
  } catch (const core::AppError& e) {
    return app_error_response(e);
  } catch (const core::DbError& e) {
    return db_error_response(e);
  } catch (const std::exception& e) {
    core::log::error(k_target, "seo handler failed", {{"error", e.what()}});
    return error_response(ApiError(500, "internal error"));
  }
}

}  // namespace kestrune::api
