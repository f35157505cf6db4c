// Runs the MCP server in-process against a fake admin API on 127.0.0.1 that records what it is
// asked and answers each route with "{method} {target} {body}".
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "mcp/server.hpp"
#include "support/fake_server.hpp"

namespace kestrune::mcp {

struct Exchange {
  std::string out;
  std::error_code error;
};

class McpTest : public ::testing::Test {
 protected:
  McpTest() {
    for (const char* path :
         {"/api/sites", "/api/status", "/api/authority", "/api/sites/example.com/wins",
          "/api/sites/example.com/keywords", "/api/sites/example.com/pagespeed",
          "/api/sites/example.com/sitemap", "/api/sites/example.com/backlinks",
          "/api/sites/example.com/backlinks/pages", "/api/sites/example.com/mentions",
          "/api/sites/example.com/gsc/sync", "/api/sites/example.com/backlinks/5",
          "/api/sites/example.com/prompts", "/api/sites/example.com/sitemap/submit",
          "/api/sites/localhost/pagespeed"}) {
      m_admin.on(path, [](const support::FakeRequest& r) {
        return support::FakeResponse{200, r.method + " " + r.target + " " + r.body};
      });
    }
  }

  support::FakeServer& admin() { return m_admin; }

  // The bridge's own client; the base URL of the fake admin API unless another is given.
  McpContext context(std::optional<std::string> base_url = std::nullopt,
                     std::string token = "secret-token") const {
    static const auto client = std::make_shared<const core::HttpClient>(mcp_client_config());
    return {base_url ? std::move(*base_url) : m_admin.url(""), std::move(token), client};
  }

  Exchange run(const std::string& input, const McpContext& ctx) {
    std::istringstream in(input);
    std::ostringstream out;
    const std::error_code error = run_mcp_server(in, out, ctx);
    return {out.str(), error};
  }
  Exchange run(const std::string& input) { return run(input, context()); }

 private:
  support::FakeServer m_admin;
};

// One tools/call line with id 1.
inline std::string call_line(const std::string& name, const nlohmann::json& arguments) {
  return nlohmann::json{{"id", 1},
                        {"jsonrpc", "2.0"},
                        {"method", "tools/call"},
                        {"params", {{"name", name}, {"arguments", arguments}}}}
             .dump() +
         "\n";
}

// The answer line of a tools/call with id 1 whose result is `text`.
inline std::string text_answer(const std::string& text, bool is_error) {
  nlohmann::json result = {
      {"content", nlohmann::json::array({{{"text", text}, {"type", "text"}}})}};
  if (is_error) result["isError"] = true;
  return nlohmann::json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", result}}.dump() + "\n";
}

}  // namespace kestrune::mcp
