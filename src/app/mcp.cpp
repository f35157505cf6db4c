#include "app/mcp.hpp"

#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <istream>
#include <memory>
#include <ostream>
#include <system_error>

#include "mcp/server.hpp"

namespace kestrune::app {

namespace {
constexpr std::size_t k_stdio_buffer = 8192;
}  // namespace

void run_mcp(const cli::Mcp& options) {
  mcp::McpContext context;
  context.base_url = options.url;
  context.token = options.api_token;
  context.client = std::make_shared<const core::HttpClient>(mcp::mcp_client_config());

  // Buffers of their own on descriptors 0 and 1: a failed write keeps its errno for the error.
  __gnu_cxx::stdio_filebuf<char> in_buf(STDIN_FILENO, std::ios::in, k_stdio_buffer);
  __gnu_cxx::stdio_filebuf<char> out_buf(STDOUT_FILENO, std::ios::out, k_stdio_buffer);
  std::istream in(&in_buf);
  std::ostream out(&out_buf);
  if (const std::error_code error = mcp::run_mcp_server(in, out, context))
    throw std::system_error(error);
}

}  // namespace kestrune::app
