/*
 * A recursive-descent parser walks the text once with a single cursor and builds a JNode tree in
 * which every node records its begin and end offsets, and every object records the offset after
 * each key. Each parse_* method starts with the cursor on its value's first byte and leaves it
 * just past that value. Each failure throws JsonFailure with an offset, and json_position_text
 * turns that offset into a line and column. Integers keep an integer kind when they fit, and
 * strings are unescaped and checked for valid UTF-8.
 */
#include "core/json_parse.hpp"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>

#include "core/parse.hpp"
#include "core/text.hpp"

namespace kestrune::core {

namespace {

// The top-level value has depth 0 and each nested bracket adds one, so 127 levels of brackets
// parse and the 128th fails.
constexpr int k_max_depth = 128;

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
    // The offset is counted up to, so m_pos + 1 gives the failing byte its own column. For "[x"
    // with m_pos at 1, offset 2 gives column 2.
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
    // At end of input the offset is the text size, so the reported column falls just past the last
    // byte.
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
      // Leading zeros are refused: "0" and "0.5" pass, but "01" fails at its second digit.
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
      // The exponent needs at least one digit after its optional sign, so "1e" and "1e+" both
      // fail.
      if (at_end()) fail_at("EOF while parsing a value", m_text.size());
      if (peek() < '0' || peek() > '9') fail_peek("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++m_pos;
    }
    std::string token(m_text.substr(start, m_pos - start));
    std::string error;
    // An integer token that parse_i64 or parse_u64 rejects does not fail. It falls through to
    // strtod and is kept as a Float.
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
    // Only overflow to infinity fails. Underflow to zero or a subnormal value is accepted.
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
    // flush appends the raw bytes since run_start in one piece and checks UTF-8 once per run. It
    // must run before each escape and before the closing quote, or those bytes are lost.
    auto flush = [&] {
      auto raw = m_text.substr(run_start, m_pos - run_start);
      if (!is_valid_utf8(raw)) fail_at("invalid unicode code point", m_pos);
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
      // Raw bytes below 0x20 are not allowed inside a string. Flushing first means that invalid
      // UTF-8 earlier in the run is reported instead of this byte.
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
          append_utf8(out, static_cast<char32_t>(cp));
          break;
        }
        default:
          fail_at("invalid escape", m_pos);
      }
      // The next raw run starts after the escape, so the escape's source bytes are never appended
      // as well.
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
      // A comma must be followed by another element, so "[1,]" fails at the closing bracket.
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
      // Taken before the white space and colon, so it points just past the key's closing quote.
      std::size_t key_end = m_pos;
      skip_ws();
      if (at_end()) fail_at("EOF while parsing an object", m_text.size());
      if (peek() != ':') fail_peek("expected `:`");
      ++m_pos;
      // Repeated keys are all kept in order. This parser does not refuse duplicates.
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

}  // namespace

JNode parse_json(std::string_view text) { return Parser(text).parse_document(); }

// The column counts bytes, so a multi-byte UTF-8 character adds more than one. An offset past the
// end stops at the text size.
std::string json_position_text(std::string_view text, std::size_t offset) {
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

}  // namespace kestrune::core
