#include "mcp/server.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>

#include "core/json.hpp"
#include "core/json_parse.hpp"
#include "core/text.hpp"
#include "mcp/tools.hpp"

namespace kestrune::mcp {

using nlohmann::json;

namespace {

constexpr std::string_view k_default_protocol_version = "2025-06-18";

class InputErrorCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "InvalidData"; }
  std::string message(int) const override { return "stream did not contain valid UTF-8"; }
};

// The parsed value as a JSON value; of a member given twice, the last one counts.
json to_json(const core::JNode& node) {
  using K = core::JNode::Kind;
  switch (node.kind) {
    case K::Null:
      return nullptr;
    case K::Bool:
      return node.boolean;
    case K::Int:
      return node.int_value;
    case K::UInt:
      return node.uint_value;
    case K::Float:
      return node.float_value;
    case K::String:
      return node.text;
    case K::Array: {
      json out = json::array();
      for (const auto& item : node.items) out.push_back(to_json(item));
      return out;
    }
    case K::Object: {
      json out = json::object();
      for (std::size_t i = 0; i < node.items.size(); ++i)
        out[node.keys[i]] = to_json(node.items[i]);
      return out;
    }
  }
  return nullptr;
}

// The answers are written by hand around the id, which goes out exactly as the request wrote it:
// a number too long for any number type (or an object with its members in their own order) would
// change if it went through a JSON value.
std::string result_answer(std::string_view id, const json& result) {
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id, core::dump_json(result));
}

std::string error_answer(std::string_view id, int code, std::string message) {
  const json error = {{"code", code}, {"message", std::move(message)}};
  return fmt::format(R"({{"error":{},"id":{},"jsonrpc":"2.0"}})", core::dump_json(error), id);
}

// The text of the request's "id" member as written (of a member given twice, the last one), or
// none without one.
std::optional<std::string_view> id_text(const core::JNode& request, std::string_view text) {
  for (std::size_t i = request.keys.size(); i-- > 0;) {
    if (request.keys[i] != "id") continue;
    const core::JNode& id = request.items[i];
    return text.substr(id.begin, id.end - id.begin);
  }
  return std::nullopt;
}

json initialize_result(const json& params) {
  json version = k_default_protocol_version;
  if (params.is_object()) {
    const auto it = params.find("protocolVersion");
    if (it != params.end() && it->is_string()) version = *it;
  }
  return {{"capabilities", {{"tools", json::object()}}},
          {"protocolVersion", std::move(version)},
          {"serverInfo", {{"name", "kestrune"}, {"version", "0.1.0"}}}};
}

// The answer to one trimmed, non-empty line, or none when the line asks for none.
std::optional<std::string> answer_line(std::string_view text, const McpContext& context) {
  core::JNode node;
  try {
    node = core::parse_json(text);
  } catch (const core::JsonFailure& f) {
    return error_answer("null", -32700, f.message + core::json_position_text(text, f.offset));
  }
  if (node.kind != core::JNode::Kind::Object) return std::nullopt;
  const auto id = id_text(node, text);
  if (!id) return std::nullopt;  // a notification: nothing runs
  const json request = to_json(node);

  const auto method_it = request.find("method");
  const std::string method =
      method_it != request.end() && method_it->is_string() ? method_it->get<std::string>() : "";
  const auto params_it = request.find("params");
  const json params = params_it != request.end() ? *params_it : json();

  if (method == "ping") return result_answer(*id, json::object());
  if (method == "initialize") return result_answer(*id, initialize_result(params));
  if (method == "tools/list") return result_answer(*id, {{"tools", list_tools()}});
  if (method == "tools/call") return result_answer(*id, call_tool(context, params));
  return error_answer(*id, -32601, "method not found: " + method);
}

std::error_code stream_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

}  // namespace

std::error_code invalid_utf8_error() {
  static const InputErrorCategory category;
  return std::error_code(1, category);
}

std::error_code run_mcp_server(std::istream& in, std::ostream& out, const McpContext& context) {
  std::string line;
  while (true) {
    errno = 0;
    if (!std::getline(in, line)) break;
    if (!in.eof() && !line.empty() && line.back() == '\r') line.pop_back();  // a CR before the LF
    if (!core::is_valid_utf8(line)) return invalid_utf8_error();
    const std::string_view text = core::trim_ws(line);
    if (text.empty()) continue;

    const auto answer = answer_line(text, context);
    if (!answer) continue;
    const std::string framed = *answer + "\n";
    errno = 0;
    out.write(framed.data(), static_cast<std::streamsize>(framed.size()));
    out.flush();
    if (!out) return stream_error();
  }
  if (in.bad()) return stream_error();
  return {};
}

}  // namespace kestrune::mcp
