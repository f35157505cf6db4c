#include "mcp/server.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <istream>
#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <vector>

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

// The id written compactly with the members of every object in ascending byte order of their
// keys (of a key given twice, the last member counts), as every object of an answer is written.
// Numbers and texts keep the spelling the request gave them: a number too long for any number type
// would change if it went through a JSON value.
void append_id(std::string& out, const core::JNode& node, std::string_view text) {
  using K = core::JNode::Kind;
  if (node.kind == K::Array) {
    out += '[';
    for (std::size_t i = 0; i < node.items.size(); ++i) {
      if (i > 0) out += ',';
      append_id(out, node.items[i], text);
    }
    out += ']';
    return;
  }
  if (node.kind != K::Object) {
    out += text.substr(node.begin, node.end - node.begin);
    return;
  }
  // A key's text runs from its opening quote, after the white space and comma that follow the
  // previous member, to the offset just after it.
  std::vector<std::size_t> order;
  std::vector<std::string_view> key_texts(node.keys.size());
  std::size_t from = node.begin + 1;
  for (std::size_t i = 0; i < node.keys.size(); ++i) {
    const std::size_t quote = text.find('"', from);
    key_texts[i] = text.substr(quote, node.key_ends[i] - quote);
    from = node.items[i].end;
    order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return node.keys[a] < node.keys[b]; });
  out += '{';
  bool first = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    const std::size_t i = order[k];
    if (k + 1 < order.size() && node.keys[order[k + 1]] == node.keys[i]) continue;  // a later one
    if (!first) out += ',';
    first = false;
    out += key_texts[i];
    out += ':';
    append_id(out, node.items[i], text);
  }
  out += '}';
}

std::string result_answer(std::string_view id, const json& result) {
  return fmt::format(R"({{"id":{},"jsonrpc":"2.0","result":{}}})", id, core::dump_json(result));
}

std::string error_answer(std::string_view id, int code, std::string message) {
  const json error = {{"code", code}, {"message", std::move(message)}};
  return fmt::format(R"({{"error":{},"id":{},"jsonrpc":"2.0"}})", core::dump_json(error), id);
}

// The request's "id" member (of a member given twice, the last one) as append_id writes it, or
// none without one.
std::optional<std::string> id_text(const core::JNode& request, std::string_view text) {
  for (std::size_t i = request.keys.size(); i-- > 0;) {
    if (request.keys[i] != "id") continue;
    std::string out;
    append_id(out, request.items[i], text);
    return out;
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
