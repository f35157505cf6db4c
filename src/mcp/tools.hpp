// The fourteen MCP tools: their table, the entries of "tools/list", and the rules that turn one
// "tools/call" into one admin API request, a "Not done yet" description, or a refusal.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "mcp/call_api.hpp"

namespace kestrune::mcp {

// One row of the tool table.
struct McpTool {
  std::string_view name;
  std::string_view description;
  nlohmann::json (*input_schema)();  // the tool's own input properties, as a JSON object
  bool needs_site;                   // works on one site and takes "domain"
  bool mutating;                     // changes data, so it acts only with "confirm": true
};

// The table, in the order of "tools/list".
std::span<const McpTool> mcp_tools();
// The row named exactly `name` (case counts), or nullptr.
const McpTool* mcp_tool_by_name(std::string_view name);

// The JSON array of the fourteen tool entries (name, description, input schema, read-only hint).
nlohmann::json list_tools();

// A reason a call is not made, answered as the tool's error text.
struct Refusal {
  std::string text;
};

// The request for `tool` with `arguments` (any JSON value; a member of a non-object is absent).
// A site tool first needs a "domain" that looks like example.com (trimmed, ASCII lower-cased,
// 1 to 253 bytes of letters, digits, "-" and "."); then the tool's own refusals apply.
std::variant<ApiCall, Refusal> plan_tool_call(const McpTool& tool, const nlohmann::json& arguments);

// "?days=7&min_impressions=20&limit=10" from the members that count as integers, in that order;
// empty when none does.
std::string report_query_string(const nlohmann::json& arguments);
// "?days={}" for a value, empty for none.
std::string days_query_suffix(std::optional<std::int64_t> days);

// The "result" object of a tools/call with `params`: {"content":[{"text":...,"type":"text"}]},
// with "isError": true for a refusal or a failed call. Never throws for any params.
nlohmann::json call_tool(const McpContext& context, const nlohmann::json& params);

}  // namespace kestrune::mcp
