// The admin API's route table: method and path pattern to handler, each route marked admin or
// open, with the 404 and 405 answers and the token check of the admin routes.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"

namespace kestrune::api {

// A handler answers one request. It may throw Rejection, ApiError, core::AppError or
// core::DbError; the router turns each into its answer.
using Handler = std::function<Response(Request&)>;

// Who may call a route: anyone, or only a caller that passes the admin gate (the API token).
enum class Access { Open, Admin };

// The check an admin route's request must pass before its handler runs; it looks only at the
// request head (method, target, headers) and throws ApiError with the refusal.
using AdminGate = std::function<void(const Request& head)>;

class Router {
 public:
  // A router whose admin routes are refused unless `gate` passes; without a gate only open routes
  // may be added.
  explicit Router(AdminGate gate = {});
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Binds `method` on `pattern` ("/api/sites/{domain}"; a braced segment captures one non-empty
  // segment) with its access mark. Registering GET also registers HEAD, answered by the same
  // handler. Throws std::logic_error when the method is already bound there, two capture names
  // clash, or an admin route is added to a router without a gate.
  void add(std::string_view method, std::string_view pattern, Access access, Handler handler);

  // The access mark of the route `method` on `path` (raw, percent-encoded) reaches, or none when
  // the request will be answered 404 or 405.
  std::optional<Access> access_of(std::string_view method, std::string_view path) const;

  // The answer refusing `head` at the admin gate (401, or 404 when the admin API is disabled),
  // or none when the request may go on to its handler (an open route, an admin route whose gate
  // passes, or a request answered 404/405 anyway). Reads the head only, never the body, so a
  // server may call it before it reads the body.
  std::optional<Response> check_access(const Request& head) const;

  // Answers a request: 404 (empty) when no pattern matches the path, 405 (empty, with `Allow`
  // listing the path's methods in registration order) when the method is not bound, the gate's
  // refusal for an admin route whose gate fails, otherwise the handler's answer. A literal segment
  // is preferred over a capture at the same level. Never throws: failures of the handler become
  // their error answers.
  Response handle(Request& request) const;

  struct Node;  // one level of the route tree (opaque)

 private:
  std::unique_ptr<Node> m_root;
  AdminGate m_gate;
};

}  // namespace kestrune::api
