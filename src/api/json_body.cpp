// The JSON body reader: maps a parsed JSON value onto a declared record, with the usual
// "{what} at line {l} column {c}" messages, where the column counts the bytes of the line up to
// the error.
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "api/readers.hpp"
#include "core/error.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"

namespace kestrune::api {

using core::JNode;
using core::JsonFailure;

namespace {

// Whole values below 1e16 get one decimal place, so 3 shows as "3.0" and -7 as "-7.0". Any other
// value uses fmt's default shortest form, so 2.5 shows as "2.5".
std::string float_text(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

// How a value shows in "invalid type: {}, expected {}".
std::string unexpected(const JNode& node) {
  // The switch names every kind. The "value" fallback below is reached only for a kind outside the
  // enumerators.
  switch (node.kind) {
    case JNode::Kind::Null:
      return "null";
    case JNode::Kind::Bool:
      return fmt::format("boolean `{}`", node.boolean);
    case JNode::Kind::Int:
      return fmt::format("integer `{}`", node.int_value);
    case JNode::Kind::UInt:
      return fmt::format("integer `{}`", node.uint_value);
    case JNode::Kind::Float:
      return fmt::format("floating point `{}`", float_text(node.float_value));
    case JNode::Kind::String:
      return "string " + core::debug_quote(node.text);
    case JNode::Kind::Array:
      return "sequence";
    case JNode::Kind::Object:
      return "map";
  }
  return "value";
}

// A mismatch between the JSON and the record, with the member path it was found at.
struct ShapeFailure {
  // The member path, such as "domain" or "tags[2]", or empty when the failure concerns the record
  // as a whole. read_json_values adds the path and ": " only when it is non-empty.
  std::string path;
  std::string message;
  // A byte offset into the request body, which core::json_position_text turns into the line and
  // column text.
  std::size_t offset;
};

// Where a type error is reported: after a scalar, at the bracket of a list or an object.
std::size_t type_error_offset(const JNode& node) {
  // A string is reported at its end; a list or object at its opening bracket, so a mismatch on a
  // long nested value points at where it starts.
  return node.kind == JNode::Kind::Array || node.kind == JNode::Kind::Object ? node.begin
                                                                             : node.end;
}

// Unlike invalid_value, which always reports at node.end, this one picks its offset by kind
// through type_error_offset.
[[noreturn]] void invalid_type(const JNode& node, std::string_view expected, std::string path) {
  throw ShapeFailure{std::move(path),
                     fmt::format("invalid type: {}, expected {}", unexpected(node), expected),
                     type_error_offset(node)};
}

[[noreturn]] void invalid_value(const JNode& node, std::string_view expected, std::string path) {
  throw ShapeFailure{std::move(path),
                     fmt::format("invalid value: {}, expected {}", unexpected(node), expected),
                     node.end};
}

// Each case either returns the FieldValue alternative that the matching FieldTraits::take expects
// or throws. The throwing helpers are [[noreturn]], so no case falls through into the next.
FieldValue convert(const JNode& node, FieldType type, const std::string& path) {
  using K = JNode::Kind;
  switch (type) {
    case FieldType::Text:
      if (node.kind != K::String) invalid_type(node, "a string", path);
      return node.text;
    case FieldType::Bool:
      if (node.kind != K::Bool) invalid_type(node, "a boolean", path);
      return node.boolean;
    case FieldType::I64:
      if (node.kind == K::Int) return node.int_value;
      if (node.kind == K::UInt) {
        // UInt nodes fit i64 only up to its maximum: 9223372036854775808 gives "invalid value:
        // integer `9223372036854775808`, expected i64".
        if (node.uint_value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
          invalid_value(node, "i64", path);
        return static_cast<std::int64_t>(node.uint_value);
      }
      invalid_type(node, "i64", path);
    case FieldType::U64:
    case FieldType::U32: {
      auto name = type == FieldType::U64 ? "u64" : "u32";
      std::uint64_t max = type == FieldType::U64 ? std::numeric_limits<std::uint64_t>::max()
                                                 : std::numeric_limits<std::uint32_t>::max();
      // An Int node is refused as a wrong value, not a wrong type, for both unsigned types. This
      // gives "invalid value: integer `...`, expected u32" instead of "invalid type".
      if (node.kind == K::Int) invalid_value(node, name, path);
      if (node.kind != K::UInt) invalid_type(node, name, path);
      // For U32, 4294967296 exceeds max and is refused. Accepted values travel as u64 and are
      // narrowed by FieldTraits<std::uint32_t>::take.
      if (node.uint_value > max) invalid_value(node, name, path);
      return node.uint_value;
    }
    case FieldType::F64:
      // Integers are accepted for f64 and converted. UInt values above 2^53 round to the nearest
      // double.
      if (node.kind == K::Float) return node.float_value;
      if (node.kind == K::Int) return static_cast<double>(node.int_value);
      if (node.kind == K::UInt) return static_cast<double>(node.uint_value);
      invalid_type(node, "f64", path);
    case FieldType::TextList: {
      if (node.kind != K::Array) invalid_type(node, "a sequence", path);
      std::vector<std::string> out;
      // The first non-string element aborts with an indexed path, e.g. "tags[1]", and no partial
      // list is kept.
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        const auto& item = node.items[i];
        if (item.kind != K::String)
          invalid_type(item, "a string", path + "[" + std::to_string(i) + "]");
        out.push_back(item.text);
      }
      return out;
    }
  }
  // Reached only for a FieldType value outside the enumerators.
  throw std::logic_error("unknown field type");
}

void set_field(const FieldShape& f, const JNode& node, const std::string& path,
               std::optional<FieldValue>& value) {
  // Null is skipped only for Optional fields. For Required and Defaulted fields, null reaches
  // convert and fails as "invalid type: null, expected ...".
  if (node.kind == JNode::Kind::Null && f.presence == Presence::Optional) return;
  value = convert(node, f.type, path);
}

FieldValues map_record(const JNode& root, const RecordShape& spec) {
  // Every slot starts empty. A slot that stays empty leaves its member as R{} initialised it in
  // assemble.
  FieldValues values(spec.fields.size());
  std::string expected = "struct " + std::string(spec.name);
  if (root.kind == JNode::Kind::Object) {
    std::vector<bool> seen(spec.fields.size(), false);
    // Keys are walked in document order, so a repeated key is reported at the second occurrence's
    // key end. Keys that match no field are skipped silently.
    for (std::size_t m = 0; m < root.keys.size(); ++m) {
      for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        const auto& f = spec.fields[i];
        if (f.name != root.keys[m]) continue;
        if (seen[i])
          throw ShapeFailure{"", fmt::format("duplicate field `{}`", f.name), root.key_ends[m]};
        seen[i] = true;
        set_field(f, root.items[m], std::string(f.name), values[i]);
        break;
      }
    }
    // Absence is checked only after every key is read, and reported at root.end. Optional and
    // Defaulted fields may be absent.
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
      if (!seen[i] && spec.fields[i].presence == Presence::Required)
        throw ShapeFailure{"", fmt::format("missing field `{}`", spec.fields[i].name), root.end};
    return values;
  }
  // The array form is positional: element i fills field i of the declared order.
  if (root.kind == JNode::Kind::Array) {
    std::size_t n = spec.fields.size();
    // Too many elements become a JsonFailure, so the client gets the 400 parse message, not 422.
    // It points one byte past the start of the first extra element. With 2 fields, [1,2,3] points
    // just after the start of 3.
    if (root.items.size() > n) throw JsonFailure{"trailing characters", root.items[n].begin + 1};
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = spec.fields[i];
      if (i < root.items.size()) {
        set_field(f, root.items[i], "[" + std::to_string(i) + "]", values[i]);
      } else if (f.presence != Presence::Defaulted) {
        throw ShapeFailure{"",
                           fmt::format("invalid length {}, expected {} with {} element{}", i,
                                       expected, n, n == 1 ? "" : "s"),
                           root.end};
      }
    }
    return values;
  }
  // Any other root, such as a string or number, fails as "invalid type: ..., expected struct Name"
  // with an empty path.
  invalid_type(root, expected, "");
}

}  // namespace

bool is_json_content_type(const std::string* header) {
  if (!header) return false;
  // Any byte outside printable ASCII, except tab, refuses the whole header before it is parsed.
  for (unsigned char c : *header)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  std::string_view value = *header;
  // Parameters after the first ';' are dropped, so "Application/Vnd.Api+JSON; charset=utf-8" is
  // lowercased to "application/vnd.api+json" and accepted.
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = core::ascii_lower(value.substr(0, slash));
  auto subtype = core::ascii_lower(value.substr(slash + 1));
  if (type != "application" || subtype.empty()) return false;
  // A blank or second slash inside the subtype refuses it. For example, "application/ json" and
  // "application/json/x" both give false.
  for (char c : subtype)
    if (c == ' ' || c == '\t' || c == '/') return false;
  return subtype == "json" || core::ends_with(subtype, "+json");
}

FieldValues detail::read_json_values(const Request& request, const RecordShape& spec) {
  // The content type is checked before the body state. As a result, a non-JSON request gets 415
  // even if its body was too large or never read.
  if (!is_json_content_type(request.header("content-type")))
    throw Rejection(415, "Expected request with `Content-Type: application/json`");
  // Unread marks a route that did not declare a JSON body. This is treated as a programming error,
  // not a client refusal.
  if (request.body_state == BodyState::Unread)
    throw std::logic_error("JSON body read on a route that does not declare one");
  if (request.body_state == BodyState::TooLarge)
    throw Rejection(413, "Failed to buffer the request body: length limit exceeded");
  if (request.body_state == BodyState::Failed)
    throw Rejection(400, "Failed to buffer the request body: " + request.body_error);
  const std::string& body = request.body;
  try {
    // Syntax errors, including map_record's extra array elements, arrive as JsonFailure and give
    // 400. Shape mismatches give 422. Both append the position derived from the byte offset.
    JNode root = core::parse_json(body);
    return map_record(root, spec);
  } catch (const JsonFailure& f) {
    throw Rejection(400, "Failed to parse the request body as JSON: " + f.message +
                             core::json_position_text(body, f.offset));
  } catch (const ShapeFailure& f) {
    std::string text = "Failed to deserialize the JSON body into the target type: ";
    if (!f.path.empty()) text += f.path + ": ";
    throw Rejection(422, text + f.message + core::json_position_text(body, f.offset));
  }
}

}  // namespace kestrune::api
