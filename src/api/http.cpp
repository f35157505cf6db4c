/*
 * Implements the header lookup and the three Response factories. The factories differ only in the
 * content type they set, and each leaves the extra headers empty.
 */
#include "api/http.hpp"

#include "core/text.hpp"

namespace kestrune::api {

const std::string* Request::header(std::string_view name) const {
  // A linear scan in received order, so the first of repeated headers wins; "content-type" also
  // finds "Content-Type".
  for (const auto& [key, value] : headers)
    if (core::ascii_iequals(key, name)) return &value;
  return nullptr;
}

Response Response::json(unsigned status, std::string body) {
  return Response{status, "application/json", {}, std::move(body)};
}

Response Response::text(unsigned status, std::string body) {
  return Response{status, "text/plain; charset=utf-8", {}, std::move(body)};
}

Response Response::empty(unsigned status) { return Response{status, {}, {}, {}}; }

}  // namespace kestrune::api
