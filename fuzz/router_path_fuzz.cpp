// The router on any request target: matching, the captures' percent-decoding and the path
// readers behind them. The first byte picks the method; the rest is the target. Every request
// gets an answer (the router never throws).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/readers.hpp"
#include "api/request_head.hpp"
#include "api/router.hpp"

namespace {

using namespace kestrune::api;

const Router& router() {
  static const Router r = [] {
    Router built;
    built.add("GET", "/api/status", Access::Open,
              [](Request&) { return Response::json(200, "{}"); });
    built.add("GET", "/api/sites/{domain}", Access::Open, [](Request& request) {
      return Response::text(200, read_path_text(request, "domain"));
    });
    built.add("DELETE", "/api/sites/{domain}/pages/{id}", Access::Open, [](Request& request) {
      auto [text, id] = read_path_text_id(request);
      return Response::text(200, text + std::to_string(id));
    });
    built.add(
        "POST", "/api/sites/{domain}/sync", Access::Open,
        [](Request& request) { return Response::text(200, read_path_text(request, "domain")); },
        BodyUse::Json);
    return built;
  }();
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const k_methods[] = {"GET", "HEAD", "POST", "DELETE", "PUT"};
  Request request;
  request.method = k_methods[data[0] % 5];
  split_target(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), request);
  const Response answer = router().handle(request);
  if (answer.status < 200 || answer.status > 599) std::abort();
  return 0;
}
