// The admin API's request readers: the first byte picks the JSON body reader (over a record with
// every field type) or the query readers (the same record without the JSON-only list, and the
// report routes' query); the rest is the body or the query string. A refusal is a Rejection.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/readers.hpp"
#include "api/report_query.hpp"

namespace {

using namespace kestrune::api;

struct Everything {
  std::string text;
  std::optional<bool> flag;
  std::int64_t i64 = 0;
  std::optional<std::uint64_t> u64;
  std::uint32_t u32 = 7;
  std::optional<double> f64;
  std::vector<std::string> list;
};

struct Query {
  std::optional<std::string> text;
  bool flag = false;
  std::optional<std::int64_t> i64;
  std::optional<std::uint64_t> u64;
  std::optional<std::uint32_t> u32;
  double f64 = 0;
};

const RecordSpec<Everything>& body_spec() {
  static const auto spec = record<Everything>(
      "Everything", {field("text", &Everything::text), field("flag", &Everything::flag),
                     defaulted(field("i64", &Everything::i64)), field("u64", &Everything::u64),
                     defaulted(field("u32", &Everything::u32)), field("f64", &Everything::f64),
                     defaulted(field("list", &Everything::list))});
  return spec;
}

const RecordSpec<Query>& query_spec() {
  static const auto spec =
      record<Query>("Query", {field("text", &Query::text), defaulted(field("flag", &Query::flag)),
                              field("i64", &Query::i64), field("u64", &Query::u64),
                              field("u32", &Query::u32), defaulted(field("f64", &Query::f64))});
  return spec;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  Request request;
  request.method = "POST";
  request.path = "/api/x";
  if (data[0] % 2 == 0) {
    request.headers = {{"Content-Type", "application/json; charset=utf-8"}};
    request.body = rest;
    try {
      (void)read_json(request, body_spec());
    } catch (const Rejection&) {
    }
    try {
      (void)read_optional_json(request, body_spec());
    } catch (const Rejection&) {
    }
  } else {
    request.query = rest;
    try {
      (void)read_query(request, query_spec());
    } catch (const Rejection&) {
    }
    try {
      (void)read_report_query(request);
    } catch (const Rejection&) {
    }
  }
  return 0;
}
