// A strict JSON parser that keeps every value's position, so a reader can say where a fault or a
// value of the wrong shape sits: the admin API's body reader and the MCP bridge's request reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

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

// Parses one JSON value with nothing but JSON white space after it; nesting deeper than 127 levels
// is refused (so hostile nesting cannot exhaust the stack). Throws JsonFailure with the parser's
// message ("EOF while parsing a value", "trailing characters", ...) and the offset its position is
// counted up to.
JNode parse_json(std::string_view text);

// " at line {} column {}" for byte `offset` of `text`: lines counted from 1 at each line feed, the
// column counting the bytes of its line up to the offset.
std::string json_position_text(std::string_view text, std::size_t offset);

}  // namespace kestrune::core
