// The MCP server: JSON-RPC 2.0 requests one per line in, answers one per line out, each tool call
// turned into one request to the admin API of a running `serve`.
#pragma once

#include <iosfwd>
#include <string>
#include <system_error>

#include "mcp/call_api.hpp"

namespace kestrune::mcp {

// The error that ends the server when an input line is not valid UTF-8 (message "stream did not
// contain valid UTF-8").
std::error_code invalid_utf8_error();

// Reads requests from `in` and answers them on `out`, one at a time, until `in` ends; handles
// "initialize", "ping", "tools/list" and "tools/call" and nothing else. Returns no error when the
// input ended; otherwise the error that stopped it: a line that is not valid UTF-8, a read error
// of `in` or a failed write or flush of `out` (errno when the stream left one, else EIO). The
// command turns an error into its "Error: " line and exit status 1.
std::error_code run_mcp_server(std::istream& in, std::ostream& out, const McpContext& context);

}  // namespace kestrune::mcp
