/*
 * Routes requests through a tree of path segments. Each tree node has literal children and at most
 * one named capture child, and holds the routes bound at its pattern, one per method. add walks or
 * grows the tree for a pattern. admit matches a request's path, picks the route by method and runs
 * the admin gate, returning an Admission with either the route or a ready answer. run then calls
 * the route's handler or returns that answer, and handle chains admit and run; between the two,
 * the Admission tells whether the body is to be read.
 */
#include "api/router.hpp"

#include <stdexcept>

#include "api/errors.hpp"
#include "api/readers.hpp"

namespace kestrune::api {

struct Router::Route {
  std::string method;
  Access access;
  BodyUse body;
  Waits waits;
  Handler handler;
};

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  // One capture name per node: two patterns capturing at the same position must use the same name,
  // or add throws.
  std::string capture_name;
  // This order is also the order of the Allow header in a 405.
  std::vector<Route> methods;  // registration order
};

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
  // A path not starting with '/' gives no segments. "/" gives one empty segment, and "/a/" gives
  // "a" and "".
  if (path.empty() || path.front() != '/') return segments;
  path.remove_prefix(1);
  while (true) {
    auto slash = path.find('/');
    segments.push_back(path.substr(0, slash));
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return segments;
}

bool is_capture(std::string_view segment) {
  // "{}" is too short to be a capture, so it is stored as a literal segment.
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Router::Router(AdminGate gate) : m_root(std::make_unique<Node>()), m_gate(std::move(gate)) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, Access access, Handler handler,
                 BodyUse body, Waits waits) {
  // Admin routes are refused at registration when there is no gate to run for them.
  if (access == Access::Admin && !m_gate)
    throw std::logic_error("admin route " + std::string(pattern) + " on a router without a gate");
  auto segments = split_path(pattern);
  if (segments.empty()) throw std::logic_error("route pattern must start with /");
  Node* node = m_root.get();
  for (auto segment : segments) {
    if (is_capture(segment)) {
      auto name = segment.substr(1, segment.size() - 2);
      if (!node->capture) {
        node->capture = std::make_unique<Node>();
        node->capture_name = std::string(name);
      } else if (node->capture_name != name) {
        throw std::logic_error("conflicting capture names in " + std::string(pattern));
      }
      node = node->capture.get();
    } else {
      // Empty segments, from "/" or a trailing slash, become literal children like any other.
      auto& child = node->literals[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  auto bind = [&](std::string_view m) {
    for (const auto& route : node->methods)
      if (route.method == m)
        throw std::logic_error(std::string(m) + " bound twice on " + std::string(pattern));
    node->methods.push_back(Route{std::string(m), access, body, waits, handler});
  };
  bind(method);
  // GET also binds HEAD with the same handler. A later explicit HEAD on the same pattern therefore
  // throws "bound twice".
  if (method == "GET") bind("HEAD");
}

namespace {

using Node = Router::Node;

// Depth-first match that prefers the literal child and falls back to the capture.
const Node* match(const Node* node, const std::vector<std::string_view>& segments, std::size_t i,
                  std::vector<std::pair<std::string_view, std::string>>& params) {
  // A node with no methods does not match, so the search backtracks. With "/a/b/c" and "/a/{x}",
  // the request "/a/b" reaches the method-less literal b and falls back to capture x.
  if (i == segments.size()) return node->methods.empty() ? nullptr : node;
  auto segment = segments[i];
  if (auto it = node->literals.find(segment); it != node->literals.end())
    if (const Node* found = match(it->second.get(), segments, i + 1, params)) return found;
  // Captures never match an empty segment, so "/sites/" does not reach "/sites/{domain}".
  if (node->capture && !segment.empty()) {
    params.emplace_back(node->capture_name, std::string(segment));
    if (const Node* found = match(node->capture.get(), segments, i + 1, params)) return found;
    // The capture is removed on failure, so params ends up holding only the captures of the path
    // that matched.
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

Router::Admission Router::admit(Request& request) const {
  // Params are cleared first, so captures from an earlier admit on the same request do not remain.
  request.params.clear();
  const Node* node = match(m_root.get(), split_path(request.path), 0, request.params);
  if (!node) return {nullptr, Response::empty(404)};
  const Route* route = nullptr;
  // add refuses duplicate methods on a node, so at most one candidate matches.
  for (const auto& candidate : node->methods)
    if (candidate.method == request.method) route = &candidate;
  if (!route) {
    // The Allow list is comma-joined without spaces, e.g. "GET,HEAD,POST".
    std::string allow;
    for (const auto& candidate : node->methods) {
      if (!allow.empty()) allow += ',';
      allow += candidate.method;
    }
    auto response = Response::empty(405);
    response.headers.emplace_back("Allow", std::move(allow));
    return {nullptr, std::move(response)};
  }
  if (route->access == Access::Admin) {
    bool passed = false;
    // `passed` is set only when the gate returns normally; otherwise the Response produced by
    // run_handler becomes the refusal.
    Response refusal = run_handler(
        [&](Request& head) {
          m_gate(head);
          passed = true;
          return Response{};
        },
        request);
    if (!passed) return {nullptr, std::move(refusal)};
  }
  // When the content type is not JSON, the body stays unread. read_json_values then refuses with
  // 415 before it looks at the body state.
  bool reads_body =
      route->body == BodyUse::Json && is_json_content_type(request.header("content-type"));
  return {route, Response{}, reads_body, route->waits};
}

Response Router::run(const Admission& admission, Request& request) const {
  // A null route means `answer` holds the 404, 405 or gate refusal prepared by admit.
  if (!admission.route) return admission.answer;
  return run_handler(admission.route->handler, request);
}

Response Router::handle(Request& request) const {
  Admission admission = admit(request);
  return run(admission, request);
}

}  // namespace kestrune::api
