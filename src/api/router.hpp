// The admin API's route table: method and path pattern to handler, with the 404 and 405 answers,
// the admin/open mark of each route and whether its handler reads a request body.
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

// Who may call a route: Admin routes pass the router's admin check (the bearer token) first;
// Open routes (the OAuth callback) are reached without one.
enum class Access { Admin, Open };

// What a handler reads besides the path and query: nothing, or a JSON body (read only when the
// request carries a JSON content type; without one the handler refuses or goes on without it).
enum class BodyUse { None, Json };

struct RouteOptions {
  Access access = Access::Admin;
  BodyUse body = BodyUse::None;
};

class Router {
 public:
  // Throws what the handlers throw (ApiError for a refused token); looks only at the head.
  using AdminCheck = std::function<void(const Request&)>;

  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Binds `method` on `pattern` ("/api/sites/{domain}"; a braced segment captures one non-empty
  // segment). Registering GET also registers HEAD, answered by the same handler. Throws
  // std::logic_error when the method is already bound there or two capture names clash.
  void add(std::string_view method, std::string_view pattern, Handler handler,
           RouteOptions options = {});

  // The check every Admin route passes before its handler runs; without one, Admin routes are
  // not checked by the router.
  void set_admin_check(AdminCheck check);

  struct Route;  // one bound method (opaque)

  // What the router makes of a request from its head alone, before any of its body is read.
  struct Admission {
    const Route* route = nullptr;  // the handler to run; none when `answer` is final
    Response answer;               // 404, 405 or the admin check's refusal
    bool reads_body = false;       // the handler reads this request's body
  };

  // Matching (404 empty; 405 empty, with `Allow` listing the path's methods in registration
  // order) and, on an Admin route, the admin check. Fills `request.params`. Never throws.
  Admission admit(Request& request) const;
  // Runs the handler that admit() chose for `request`. Never throws: failures of the handler
  // become their error answers.
  Response run(const Admission& admission, Request& request) const;
  // admit() then run(), for a request whose body (if any) is already in place.
  Response handle(Request& request) const;

  struct Node;  // one level of the route tree (opaque)

 private:
  std::unique_ptr<Node> m_root;
  AdminCheck m_admin_check;
};

}  // namespace kestrune::api
