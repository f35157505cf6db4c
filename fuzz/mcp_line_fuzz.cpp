// The MCP bridge's line handling on any input stream: framing, UTF-8 check, JSON-RPC reading and
// the answers. A tools/call goes to a closed port on 127.0.0.1, so it fails fast, as with an
// API that is down.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <sstream>
#include <string>

#include "core/http_client.hpp"
#include "mcp/call_api.hpp"
#include "mcp/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  static const mcp::McpContext context = [] {
    mcp::McpContext c;
    c.base_url = "http://127.0.0.1:9/";
    c.token = "fuzz-token";
    c.client = std::make_shared<const core::HttpClient>(mcp::mcp_client_config());
    return c;
  }();
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::ostringstream out;
  (void)mcp::run_mcp_server(in, out, context);
  return 0;
}
