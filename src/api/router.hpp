// The admin API's route table: method and path pattern to handler, each route marked admin or
// open, with what its handler reads and whether it waits on an outside server, the 404 and 405
// answers and the admin gate.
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

// What a handler reads besides the path and query: nothing, or a JSON body (read only when the
// request carries a JSON content type; without one the handler refuses or goes on without it).
enum class BodyUse { None, Json };

// What a handler may wait on: only this process and its database (Local), or also an outside
// server (Outbound: a page, an API, a token exchange). A server runs Outbound handlers apart from
// Local ones, so requests stuck on a slow outside server never hold up the rest.
enum class Waits { Local, Outbound };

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
  // segment) with its access mark, what its handler reads and what it waits on. Registering GET
  // also registers HEAD, answered by the same handler. Throws std::logic_error when the method is
  // already bound there, two capture names clash, or an admin route is added to a router without
  // a gate.
  void add(std::string_view method, std::string_view pattern, Access access, Handler handler,
           BodyUse body = BodyUse::None, Waits waits = Waits::Local);

  struct Route;  // one bound method (opaque)

  // What the router makes of a request from its head alone, before any of its body is read.
  struct Admission {
    const Route* route = nullptr;  // the handler to run; none when `answer` is final
    Response answer;               // 404, 405 or the admin gate's refusal
    bool reads_body = false;       // the handler reads this request's body
    Waits waits = Waits::Local;    // what the handler may wait on
  };

  // Matching (404 empty; 405 empty, with `Allow` listing the path's methods in registration
  // order; a literal segment is preferred over a capture at the same level) and, on an admin
  // route, the gate (401, or 404 when the admin API is disabled). Fills `request.params`. Reads
  // the head only, so a server calls it before it reads the body. Never throws.
  Admission admit(Request& request) const;
  // Runs the handler that admit() chose for `request`. Never throws: failures of the handler
  // become their error answers.
  Response run(const Admission& admission, Request& request) const;
  // admit() then run(), for a request whose body (if any) is already in place.
  Response handle(Request& request) const;

  struct Node;  // one level of the route tree (opaque)

 private:
  std::unique_ptr<Node> m_root;
  AdminGate m_gate;
};

}  // namespace kestrune::api
