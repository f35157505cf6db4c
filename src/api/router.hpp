// The admin API's route table: method and path pattern to handler, with the 404 and 405 answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "api/http.hpp"

namespace kestrune::api {

// A handler answers one request. It may throw Rejection, ApiError, core::AppError or
// core::DbError; the router turns each into its answer.
using Handler = std::function<Response(Request&)>;

class Router {
 public:
  Router();
  ~Router();
  Router(Router&&) noexcept;
  Router& operator=(Router&&) noexcept;

  // Binds `method` on `pattern` ("/api/sites/{domain}"; a braced segment captures one non-empty
  // segment). Registering GET also registers HEAD, answered by the same handler. Throws
  // std::logic_error when the method is already bound there or two capture names clash.
  void add(std::string_view method, std::string_view pattern, Handler handler);

  // Answers a request: 404 (empty) when no pattern matches the path, 405 (empty, with `Allow`
  // listing the path's methods in registration order) when the method is not bound, otherwise the
  // handler's answer. A literal segment is preferred over a capture at the same level. Never
  // throws: failures of the handler become their error answers.
  Response handle(Request& request) const;

  struct Node;  // one level of the route tree (opaque)

 private:
  std::unique_ptr<Node> m_root;
};

}  // namespace kestrune::api
