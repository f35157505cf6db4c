#include "api/router.hpp"

#include <stdexcept>

#include "api/errors.hpp"

namespace kestrune::api {

struct Router::Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::string capture_name;
  std::vector<std::pair<std::string, Handler>> methods;  // registration order
};

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> segments;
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
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

}  // namespace

Router::Router() : m_root(std::make_unique<Node>()) {}
Router::~Router() = default;
Router::Router(Router&&) noexcept = default;
Router& Router::operator=(Router&&) noexcept = default;

void Router::add(std::string_view method, std::string_view pattern, Handler handler) {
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
      auto& child = node->literals[std::string(segment)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  auto bind = [&](std::string_view m) {
    for (const auto& entry : node->methods)
      if (entry.first == m)
        throw std::logic_error(std::string(m) + " bound twice on " + std::string(pattern));
    node->methods.emplace_back(std::string(m), handler);
  };
  bind(method);
  if (method == "GET") bind("HEAD");
}

namespace {

using Node = Router::Node;

// Depth-first match that prefers the literal child and falls back to the capture.
const Node* match(const Node* node, const std::vector<std::string_view>& segments, std::size_t i,
                  std::vector<std::pair<std::string_view, std::string>>& params) {
  if (i == segments.size()) return node->methods.empty() ? nullptr : node;
  auto segment = segments[i];
  if (auto it = node->literals.find(segment); it != node->literals.end())
    if (const Node* found = match(it->second.get(), segments, i + 1, params)) return found;
  if (node->capture && !segment.empty()) {
    params.emplace_back(node->capture_name, std::string(segment));
    if (const Node* found = match(node->capture.get(), segments, i + 1, params)) return found;
    params.pop_back();
  }
  return nullptr;
}

}  // namespace

Response Router::handle(Request& request) const {
  request.params.clear();
  const Node* node = match(m_root.get(), split_path(request.path), 0, request.params);
  if (!node) return Response::empty(404);
  for (const auto& [method, handler] : node->methods)
    if (method == request.method) return run_handler(handler, request);
  std::string allow;
  for (const auto& entry : node->methods) {
    if (!allow.empty()) allow += ',';
    allow += entry.first;
  }
  auto response = Response::empty(405);
  response.headers.emplace_back("Allow", std::move(allow));
  return response;
}

}  // namespace kestrune::api
