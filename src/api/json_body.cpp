// The JSON body reader: a strict JSON parser that keeps every value's position, then the mapping
// of the parsed value onto a declared record. Messages follow the usual "{what} at line {l}
// column {c}" form, where the column counts the bytes of the line up to the error.
#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <memory>

#include "api/readers.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace kestrune::api {

namespace {

constexpr int k_max_depth = 128;

struct JNode {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  std::size_t begin = 0;  // offset of the first byte
  std::size_t end = 0;    // offset after the last byte
  bool boolean = false;
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<JNode> items;  // array elements, or object member values
  // Object member keys and the offsets just after them, parallel to `items`.
  std::vector<std::string> keys;
  std::vector<std::size_t> key_ends;
};

// A failure with the message and the byte offset its position is counted up to.
struct JsonFailure {
  std::string message;
  std::size_t offset;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  JNode parse_document() {
    JNode root = parse_value(0);
    skip_ws();
    if (m_pos < m_text.size()) fail_peek("trailing characters");
    return root;
  }

 private:
  [[noreturn]] void fail_at(std::string message, std::size_t offset) {
    throw JsonFailure{std::move(message), offset};
  }
  // An error about the byte at the current position: its column is that byte's own.
  [[noreturn]] void fail_peek(std::string message) {
    fail_at(std::move(message), std::min(m_pos + 1, m_text.size()));
  }
  void skip_ws() {
    while (m_pos < m_text.size()) {
      char c = m_text[m_pos];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++m_pos;
    }
  }
  bool at_end() const { return m_pos >= m_text.size(); }
  char peek() const { return m_text[m_pos]; }

  JNode parse_value(int depth) {
    skip_ws();
    if (at_end()) fail_at("EOF while parsing a value", m_text.size());
    JNode node;
    node.begin = m_pos;
    char c = peek();
    switch (c) {
      case 'n':
        parse_ident("null");
        node.kind = JNode::Kind::Null;
        break;
      case 't':
        parse_ident("true");
        node.kind = JNode::Kind::Bool;
        node.boolean = true;
        break;
      case 'f':
        parse_ident("false");
        node.kind = JNode::Kind::Bool;
        break;
      case '"':
        node.kind = JNode::Kind::String;
        node.text = parse_string();
        break;
      case '[':
        if (depth + 1 >= k_max_depth) fail_peek("recursion limit exceeded");
        parse_array(node, depth + 1);
        break;
      case '{':
        if (depth + 1 >= k_max_depth) fail_peek("recursion limit exceeded");
        parse_object(node, depth + 1);
        break;
      default:
        if (c == '-' || (c >= '0' && c <= '9')) {
          parse_number(node);
        } else {
          fail_peek("expected value");
        }
    }
    node.end = m_pos;
    return node;
  }

  void parse_ident(std::string_view word) {
    for (char expected : word) {
      if (at_end()) fail_at("EOF while parsing a value", m_text.size());
      if (peek() != expected) fail_peek("expected ident");
      ++m_pos;
    }
  }

  void parse_number(JNode& node) {
    std::size_t start = m_pos;
    bool negative = peek() == '-';
    if (negative) ++m_pos;
    if (at_end()) fail_at("EOF while parsing a value", m_text.size());
    if (peek() == '0') {
      ++m_pos;
      if (!at_end() && peek() >= '0' && peek() <= '9') fail_peek("invalid number");
    } else if (peek() >= '1' && peek() <= '9') {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
    } else {
      fail_peek("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++m_pos;
      if (at_end()) fail_at("EOF while parsing a value", m_text.size());
      if (peek() < '0' || peek() > '9') fail_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++m_pos;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++m_pos;
      if (at_end()) fail_at("EOF while parsing a value", m_text.size());
      if (peek() < '0' || peek() > '9') fail_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
    }
    std::string token(m_text.substr(start, m_pos - start));
    std::string error;
    if (!is_float) {
      if (negative) {
        if (auto v = parse_i64(token, error)) {
          node.kind = JNode::Kind::Int;
          node.int_value = *v;
          return;
        }
      } else if (auto v = parse_u64(token, error)) {
        node.kind = JNode::Kind::UInt;
        node.uint_value = *v;
        return;
      }
    }
    double value = std::strtod(token.c_str(), nullptr);
    if (std::isinf(value)) fail_at("number out of range", m_pos);
    node.kind = JNode::Kind::Float;
    node.float_value = value;
  }

  unsigned read_hex4() {
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      if (at_end()) fail_at("EOF while parsing a string", m_text.size());
      char c = peek();
      int d = (c >= '0' && c <= '9')   ? c - '0'
              : (c >= 'a' && c <= 'f') ? c - 'a' + 10
              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                       : -1;
      if (d < 0) fail_peek("invalid escape");
      value = value * 16 + static_cast<unsigned>(d);
      ++m_pos;
    }
    return value;
  }

  std::string parse_string() {
    ++m_pos;  // opening quote
    std::string out;
    std::size_t run_start = m_pos;
    auto flush = [&] {
      auto raw = m_text.substr(run_start, m_pos - run_start);
      if (!core::is_valid_utf8(raw)) fail_at("invalid unicode code point", m_pos);
      out.append(raw);
    };
    while (true) {
      if (at_end()) fail_at("EOF while parsing a string", m_text.size());
      char c = peek();
      if (c == '"') {
        flush();
        ++m_pos;
        return out;
      }
      if (static_cast<unsigned char>(c) < 0x20) {
        flush();
        fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
      }
      if (c != '\\') {
        ++m_pos;
        continue;
      }
      flush();
      ++m_pos;
      if (at_end()) fail_at("EOF while parsing a string", m_text.size());
      char e = peek();
      ++m_pos;
      switch (e) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = read_hex4();
          if (cp >= 0xDC00 && cp <= 0xDFFF) fail_at("invalid unicode code point", m_pos);
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            if (m_pos + 1 >= m_text.size() || m_text[m_pos] != '\\' || m_text[m_pos + 1] != 'u')
              fail_at("lone leading surrogate in hex escape", m_pos);
            m_pos += 2;
            unsigned low = read_hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail_at("invalid unicode code point", m_pos);
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          }
          core::append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail_at("invalid escape", m_pos);
      }
      run_start = m_pos;
    }
  }

  void parse_array(JNode& node, int depth) {
    node.kind = JNode::Kind::Array;
    ++m_pos;
    skip_ws();
    if (at_end()) fail_at("EOF while parsing a list", m_text.size());
    if (peek() == ']') {
      ++m_pos;
      return;
    }
    while (true) {
      node.items.push_back(parse_value(depth));
      skip_ws();
      if (at_end()) fail_at("EOF while parsing a list", m_text.size());
      if (peek() == ']') {
        ++m_pos;
        return;
      }
      if (peek() != ',') fail_peek("expected `,` or `]`");
      ++m_pos;
      skip_ws();
      if (!at_end() && peek() == ']') fail_peek("trailing comma");
    }
  }

  void parse_object(JNode& node, int depth) {
    node.kind = JNode::Kind::Object;
    ++m_pos;
    skip_ws();
    if (at_end()) fail_at("EOF while parsing an object", m_text.size());
    if (peek() == '}') {
      ++m_pos;
      return;
    }
    while (true) {
      skip_ws();
      if (at_end()) fail_at("EOF while parsing an object", m_text.size());
      if (peek() != '"') fail_peek("key must be a string");
      std::string key = parse_string();
      std::size_t key_end = m_pos;
      skip_ws();
      if (at_end()) fail_at("EOF while parsing an object", m_text.size());
      if (peek() != ':') fail_peek("expected `:`");
      ++m_pos;
      node.keys.push_back(std::move(key));
      node.key_ends.push_back(key_end);
      node.items.push_back(parse_value(depth));
      skip_ws();
      if (at_end()) fail_at("EOF while parsing an object", m_text.size());
      if (peek() == '}') {
        ++m_pos;
        return;
      }
      if (peek() != ',') fail_peek("expected `,` or `}`");
      ++m_pos;
      skip_ws();
      if (!at_end() && peek() == '}') fail_peek("trailing comma");
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

std::string at_position(std::string_view text, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format(" at line {} column {}", line, column);
}

std::string float_text(double v) {
  if (std::trunc(v) == v && std::fabs(v) < 1e16) return fmt::format("{:.1f}", v);
  return fmt::format("{}", v);
}

// How a value shows in "invalid type: {}, expected {}".
std::string unexpected(const JNode& node) {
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
  std::string path;
  std::string message;
  std::size_t offset;
};

// Where a type error is reported: after a scalar, at the bracket of a list or an object.
std::size_t type_error_offset(const JNode& node) {
  return node.kind == JNode::Kind::Array || node.kind == JNode::Kind::Object ? node.begin
                                                                             : node.end;
}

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
      if (node.kind == K::Int) invalid_value(node, name, path);
      if (node.kind != K::UInt) invalid_type(node, name, path);
      if (node.uint_value > max) invalid_value(node, name, path);
      return node.uint_value;
    }
    case FieldType::F64:
      if (node.kind == K::Float) return node.float_value;
      if (node.kind == K::Int) return static_cast<double>(node.int_value);
      if (node.kind == K::UInt) return static_cast<double>(node.uint_value);
      invalid_type(node, "f64", path);
    case FieldType::TextList: {
      if (node.kind != K::Array) invalid_type(node, "a sequence", path);
      std::vector<std::string> out;
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        const auto& item = node.items[i];
        if (item.kind != K::String)
          invalid_type(item, "a string", path + "[" + std::to_string(i) + "]");
        out.push_back(item.text);
      }
      return out;
    }
  }
  throw std::logic_error("unknown field type");
}

void set_field(const FieldSpec& f, const JNode& node, const std::string& path, void* record) {
  if (node.kind == JNode::Kind::Null && f.presence == Presence::Optional) return;
  f.set(record, convert(node, f.type, path));
}

void map_record(const JNode& root, const RecordSpec& spec, void* record) {
  std::string expected = "struct " + std::string(spec.name);
  if (root.kind == JNode::Kind::Object) {
    std::vector<bool> seen(spec.fields.size(), false);
    for (std::size_t m = 0; m < root.keys.size(); ++m) {
      for (std::size_t i = 0; i < spec.fields.size(); ++i) {
        const auto& f = spec.fields[i];
        if (f.name != root.keys[m]) continue;
        if (seen[i])
          throw ShapeFailure{"", fmt::format("duplicate field `{}`", f.name), root.key_ends[m]};
        seen[i] = true;
        set_field(f, root.items[m], std::string(f.name), record);
        break;
      }
    }
    for (std::size_t i = 0; i < spec.fields.size(); ++i)
      if (!seen[i] && spec.fields[i].presence == Presence::Required)
        throw ShapeFailure{"", fmt::format("missing field `{}`", spec.fields[i].name), root.end};
    return;
  }
  if (root.kind == JNode::Kind::Array) {
    std::size_t n = spec.fields.size();
    if (root.items.size() > n) throw JsonFailure{"trailing characters", root.items[n].begin + 1};
    for (std::size_t i = 0; i < n; ++i) {
      const auto& f = spec.fields[i];
      if (i < root.items.size()) {
        set_field(f, root.items[i], "[" + std::to_string(i) + "]", record);
      } else if (f.presence != Presence::Defaulted) {
        throw ShapeFailure{"",
                           fmt::format("invalid length {}, expected {} with {} element{}", i,
                                       expected, n, n == 1 ? "" : "s"),
                           root.end};
      }
    }
    return;
  }
  invalid_type(root, expected, "");
}

// "application/json" or "application/*+json", parameters allowed, case-insensitive.
bool is_json_content_type(const std::string* header) {
  if (!header) return false;
  for (unsigned char c : *header)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  std::string_view value = *header;
  value = value.substr(0, value.find(';'));
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  auto slash = value.find('/');
  if (slash == std::string_view::npos) return false;
  auto type = core::ascii_lower(value.substr(0, slash));
  auto subtype = core::ascii_lower(value.substr(slash + 1));
  if (type != "application" || subtype.empty()) return false;
  for (char c : subtype)
    if (c == ' ' || c == '\t' || c == '/') return false;
  return subtype == "json" || core::ends_with(subtype, "+json");
}

}  // namespace

void read_json_into(const Request& request, const RecordSpec& spec, void* record) {
  if (!is_json_content_type(request.header("content-type")))
    throw Rejection(415, "Expected request with `Content-Type: application/json`");
  if (request.body_state == BodyState::TooLarge)
    throw Rejection(413, "Failed to buffer the request body: length limit exceeded");
  if (request.body_state == BodyState::Failed)
    throw Rejection(400, "Failed to buffer the request body: " + request.body_error);
  const std::string& body = request.body;
  try {
    JNode root = Parser(body).parse_document();
    map_record(root, spec, record);
  } catch (const JsonFailure& f) {
    throw Rejection(400, "Failed to parse the request body as JSON: " + f.message +
                             at_position(body, f.offset));
  } catch (const ShapeFailure& f) {
    std::string text = "Failed to deserialize the JSON body into the target type: ";
    if (!f.path.empty()) text += f.path + ": ";
    throw Rejection(422, text + f.message + at_position(body, f.offset));
  }
}

}  // namespace kestrune::api
