// The `mcp` command composed from its parts: the bridge's own HTTP client, standard input and
// output, and the MCP server. It reads no settings and opens no database.
#pragma once

#include "cli/grammar.hpp"

namespace kestrune::app {

// Builds the bridge's client (a failure is the command's failure, before any input is read) and
// serves MCP on standard input and output until the input ends. Throws std::system_error with
// the read or write error that stopped the server.
void run_mcp(const cli::Mcp& options);

}  // namespace kestrune::app
