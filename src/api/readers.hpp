// The request readers shared by every route: path segments, query strings and JSON bodies.
//
// A route declares the record it reads once, as a table of fields bound to members:
//
//   struct NewSite { std::string domain; };
//   const RecordSpec<NewSite> k_new_site = record<NewSite>("NewSite",
//                                                         {field("domain", &NewSite::domain)});
//   NewSite body = read_json(request, k_new_site);
//
// A record description carries its record type: reading a record with the description of another
// type does not compile.
//
// The member's type decides how the field is read: a plain member is required, a std::optional
// member may be absent (or null in JSON), and defaulted(field(...)) keeps the member's initial
// value when the key is absent. Supported member types: std::string, bool, std::int64_t,
// std::uint64_t, std::uint32_t, double and std::vector<std::string> (JSON only), each plain or
// optional. Every refusal is thrown as a Rejection with the status and text the client sees.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "api/http.hpp"

namespace kestrune::api {

enum class FieldType { Text, Bool, I64, U64, U32, F64, TextList };
enum class Presence {
  Required,   // absent: "missing field `x`"; null: a type error
  Optional,   // absent or null: left empty
  Defaulted,  // absent: the member keeps its value; null: a type error
};

// A value read for a field; U32 travels as std::uint64_t.
using FieldValue =
    std::variant<std::string, bool, std::int64_t, std::uint64_t, double, std::vector<std::string>>;

// How one field is read: its key (or position), its type and what its absence means.
struct FieldShape {
  std::string_view name;
  FieldType type;
  Presence presence;
};

// A record's name (as type errors show it: "struct {name}") and its fields in declared order;
// the order also gives the positions of the record's JSON array form.
struct RecordShape {
  std::string_view name;
  std::vector<FieldShape> fields;
};

// One value per field of a shape, in its order; none leaves the member as it was.
using FieldValues = std::vector<std::optional<FieldValue>>;

// A field of record `R`: its shape and the setter of the member it is bound to.
template <class R>
struct FieldSpec {
  FieldShape shape;
  std::function<void(R& record, FieldValue&& value)> set;
};

// The fields of record `R`, bound to its members.
template <class R>
struct RecordSpec {
  RecordShape shape;
  std::vector<std::function<void(R& record, FieldValue&& value)>> setters;
};

namespace detail {

template <class T>
struct FieldTraits;
template <>
struct FieldTraits<std::string> {
  static constexpr FieldType type = FieldType::Text;
  static std::string take(FieldValue&& v) { return std::get<std::string>(std::move(v)); }
};
template <>
struct FieldTraits<bool> {
  static constexpr FieldType type = FieldType::Bool;
  static bool take(FieldValue&& v) { return std::get<bool>(v); }
};
template <>
struct FieldTraits<std::int64_t> {
  static constexpr FieldType type = FieldType::I64;
  static std::int64_t take(FieldValue&& v) { return std::get<std::int64_t>(v); }
};
template <>
struct FieldTraits<std::uint64_t> {
  static constexpr FieldType type = FieldType::U64;
  static std::uint64_t take(FieldValue&& v) { return std::get<std::uint64_t>(v); }
};
template <>
struct FieldTraits<std::uint32_t> {
  static constexpr FieldType type = FieldType::U32;
  static std::uint32_t take(FieldValue&& v) {
    return static_cast<std::uint32_t>(std::get<std::uint64_t>(v));
  }
};
template <>
struct FieldTraits<double> {
  static constexpr FieldType type = FieldType::F64;
  static double take(FieldValue&& v) { return std::get<double>(v); }
};
template <>
struct FieldTraits<std::vector<std::string>> {
  static constexpr FieldType type = FieldType::TextList;
  static std::vector<std::string> take(FieldValue&& v) {
    return std::get<std::vector<std::string>>(std::move(v));
  }
};

template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool optional = false;
};
template <class T>
struct Unwrap<std::optional<T>> {
  using type = T;
  static constexpr bool optional = true;
};

}  // namespace detail

// A field bound to `member`; required or optional by the member's type.
template <class R, class M>
FieldSpec<R> field(std::string_view name, M R::*member) {
  using U = detail::Unwrap<M>;
  using Traits = detail::FieldTraits<typename U::type>;
  return FieldSpec<R>{
      FieldShape{name, Traits::type, U::optional ? Presence::Optional : Presence::Required},
      [member](R& record, FieldValue&& value) { record.*member = Traits::take(std::move(value)); }};
}

// The same field, keeping the member's initial value when the key is absent.
template <class R>
FieldSpec<R> defaulted(FieldSpec<R> spec) {
  spec.shape.presence = Presence::Defaulted;
  return spec;
}

template <class R>
RecordSpec<R> record(std::string_view name, std::vector<FieldSpec<R>> fields) {
  RecordSpec<R> spec{RecordShape{name, {}}, {}};
  for (auto& f : fields) {
    spec.shape.fields.push_back(f.shape);
    spec.setters.push_back(std::move(f.set));
  }
  return spec;
}

// True for a Content-Type of "application/json" or "application/*+json" (parameters allowed,
// case-insensitive); the JSON body reader refuses any other with 415.
bool is_json_content_type(const std::string* header);

namespace detail {
// Reads the query string's values for `shape`: pairs split at "&" and the first "=",
// form-decoded; unknown keys ignored. Refusals: 400 "Failed to deserialize query string: {}" with
// "duplicate field `x`", "missing field `x`" or the number parser's message.
FieldValues read_query_values(const Request& request, const RecordShape& shape);
// Reads the JSON body's values for `shape`. Refusals, in this order: 415 without a JSON content
// type, 413/400 when the body could not be buffered, 400 for malformed JSON, 422 for JSON of the
// wrong shape ("missing field `x`", "duplicate field `x`", "invalid type: ..., expected ...").
FieldValues read_json_values(const Request& request, const RecordShape& shape);

template <class R>
R assemble(const RecordSpec<R>& spec, FieldValues&& values) {
  R out{};
  for (std::size_t i = 0; i < values.size(); ++i)
    if (values[i]) spec.setters[i](out, std::move(*values[i]));
  return out;
}
}  // namespace detail

// The record read from the query string (see detail::read_query_values for the refusals).
template <class R>
R read_query(const Request& request, const RecordSpec<R>& spec) {
  return detail::assemble(spec, detail::read_query_values(request, spec.shape));
}
// The record read from the JSON body (see detail::read_json_values for the refusals).
template <class R>
R read_json(const Request& request, const RecordSpec<R>& spec) {
  return detail::assemble(spec, detail::read_json_values(request, spec.shape));
}
// An optional JSON body: read only when the request carries a Content-Type header, otherwise
// none (as if every member were absent).
template <class R>
std::optional<R> read_optional_json(const Request& request, const RecordSpec<R>& spec) {
  if (!request.header("content-type")) return std::nullopt;
  return read_json(request, spec);
}

// The percent-decoded path segment captured as `name` (e.g. "domain"). Refusal: 400
// "Invalid URL: Invalid UTF-8 in `name`".
std::string read_path_text(const Request& request, std::string_view name);
// The (text, id) pair of a route with two captures, the second a signed 64-bit integer. Refusal:
// 400 "Invalid URL: Cannot parse value at index 1 with value `abc` to a `i64`" and the like.
std::pair<std::string, std::int64_t> read_path_text_id(const Request& request);

}  // namespace kestrune::api
