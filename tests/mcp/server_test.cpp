// The JSON-RPC loop: framing, the four methods, ids of every type, notifications, parse errors and
// how the server ends.
#include "mcp/server.hpp"

#include <gtest/gtest.h>

#include "mcp/mcp_fixture.hpp"

namespace kestrune::mcp {
namespace {

using nlohmann::json;

// The shared answer text ends with the closing brace of the whole answer, so cases prefix only id
// and jsonrpc. The server answers "2025-06-18" when no version text is sent, including when
// protocolVersion is a number.
constexpr const char* k_init_result =
    R"("result":{"capabilities":{"tools":{}},"protocolVersion":"2025-06-18","serverInfo":{"name":"kestrune","version":"0.1.0"}}})";

// Answers are compact with keys sorted, so "error" comes before "id". Lines without an id
// (notifications, even tools/call), batches and bare values get no answer. A method that is
// missing or not a text gives -32601 with an empty name. Parse failures give -32700 with id null
// and the reader's message.
TEST_F(McpTest, LinesInAnswerLinesOut) {
  const struct {
    const char* label;
    std::string in;
    std::string out;  // "" for no answer at all
  } cases[] = {
      {"ping", R"({"jsonrpc":"2.0","id":1,"method":"ping"})",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"initialize without params", R"({"id":1,"method":"initialize"})",
       std::string(R"({"id":1,"jsonrpc":"2.0",)") + k_init_result},
      {"initialize with a number",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":2}})",
       std::string(R"({"id":1,"jsonrpc":"2.0",)") + k_init_result},
      {"initialize echoes the version text",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"1999-01-01","serverInfo":{"name":"kestrune","version":"0.1.0"}}})"},
      {"initialize echoes an empty version",
       R"({"id":1,"method":"initialize","params":{"protocolVersion":""}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"","serverInfo":{"name":"kestrune","version":"0.1.0"}}})"},
      {"id null", R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
      {"id text", R"({"id":"7","method":"ping"})", R"({"id":"7","jsonrpc":"2.0","result":{}})"},
      // Every id goes back unchanged in value: no number is rounded or respelled, no escape
      // undone; like every object of an answer, an object id is compact with its keys in
      // ascending order at every depth.
      {"id object", R"({"id":{"b":1,"a":[1, 2]},"method":"ping"})",
       R"({"id":{"a":[1,2],"b":1},"jsonrpc":"2.0","result":{}})"},
      {"id object nested, a key given twice",
       R"({"id":[ {"z":{"y":1, "x":2}, "\u0061":0, "a" : 3.0E1} ],"method":"ping"})",
       R"({"id":[{"a":3.0E1,"z":{"x":2,"y":1}}],"jsonrpc":"2.0","result":{}})"},
      {"id beyond 64 bits", R"({"id":99999999999999999999999,"method":"ping"})",
       R"({"id":99999999999999999999999,"jsonrpc":"2.0","result":{}})"},
      {"id with a fraction and an exponent", R"({"id":1.50E+2,"method":"foo"})",
       R"({"error":{"code":-32601,"message":"method not found: foo"},"id":1.50E+2,"jsonrpc":"2.0"})"},
      {"id -0", R"({"id":-0,"method":"ping"})", R"({"id":-0,"jsonrpc":"2.0","result":{}})"},
      {"id text with escapes", R"({"id":"aA\/","method":"ping"})",
       R"({"id":"aA\/","jsonrpc":"2.0","result":{}})"},
      {"id given twice: the last counts", R"({"id":1,"method":"ping","id":2.0})",
       R"({"id":2.0,"jsonrpc":"2.0","result":{}})"},
      {"unknown method", R"({"id":"a","method":"foo"})",
       R"({"error":{"code":-32601,"message":"method not found: foo"},"id":"a","jsonrpc":"2.0"})"},
      {"no method", R"({"id":3})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {"method not a text", R"({"id":3,"method":["ping"]})",
       R"({"error":{"code":-32601,"message":"method not found: "},"id":3,"jsonrpc":"2.0"})"},
      {"a notification sent with an id", R"({"id":4,"method":"notifications/initialized"})",
       R"({"error":{"code":-32601,"message":"method not found: notifications/initialized"},"id":4,"jsonrpc":"2.0"})"},
      {"method names are exact", R"({"id":5,"method":"Ping"})",
       R"({"error":{"code":-32601,"message":"method not found: Ping"},"id":5,"jsonrpc":"2.0"})"},
      {"Unicode white space around the line", "\u3000\u00a0{\"id\":1,\"method\":\"ping\"}\u2028 \t",
       R"({"id":1,"jsonrpc":"2.0","result":{}})"},
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/initialized"})", ""},
      {"a tool call without id",
       R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"seo_sites"}})", ""},
      {"a batch", R"([{"id":1,"method":"ping"}])", ""},
      {"a number", "5", ""},
      {"blank", " \t ", ""},
      {"not JSON", "not json",
       R"({"error":{"code":-32700,"message":"expected ident at line 1 column 2"},"id":null,"jsonrpc":"2.0"})"},
      {"cut short, column counted in the trimmed text", "   {\"id\":1",
       R"({"error":{"code":-32700,"message":"EOF while parsing an object at line 1 column 7"},"id":null,"jsonrpc":"2.0"})"},
      {"two values on one line", R"({"id":1,"method":"ping"} {"id":2,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"trailing characters at line 1 column 26"},"id":null,"jsonrpc":"2.0"})"},
      {"nesting deeper than the reader's limit", std::string(100'000, '['),
       R"({"error":{"code":-32700,"message":"recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})"},
  };
  // Each input becomes one line of its own run. In "cut short" the three leading blanks are
  // trimmed first, leaving {"id":1 of 7 characters, so the message names column 7. In "two values"
  // the first object fills 24 columns, a blank takes column 25, and the second object starts at
  // column 26.
  for (const auto& c : cases) {
    const Exchange e = run(c.in + "\n");
    EXPECT_FALSE(e.error) << c.label;
    EXPECT_EQ(e.out, c.out.empty() ? "" : c.out + "\n") << c.label;
  }
  // None of these inputs reached the admin API, so the tools/call sent as a notification is
  // dropped without making its request.
  EXPECT_EQ(admin().request_count(), 0u);
}

// tools/list works before initialize and ignores the cursor. Tools at index 10 and later change
// data: they carry readOnlyHint false and a confirm property. seo_sites, seo_status and
// seo_authority take no domain and require nothing.
TEST_F(McpTest, ToolsListShowsTheFourteenToolsWithoutInitialize) {
  const Exchange e = run(R"({"id":1,"method":"tools/list","params":{"cursor":"x"}})"
                         "\n");
  ASSERT_FALSE(e.error);
  // The first newline is the last byte, so the whole list is one compact line.
  ASSERT_EQ(e.out.find('\n'), e.out.size() - 1) << "one compact line";
  const json tools = json::parse(e.out)["result"]["tools"];
  ASSERT_EQ(tools.size(), 14u);
  const char* names[] = {"seo_sites",       "seo_status",         "seo_quick_wins",
                         "seo_keywords",    "seo_pagespeed",      "seo_sitemap_issues",
                         "seo_backlinks",   "seo_backlink_pages", "seo_authority",
                         "seo_ai_mentions", "seo_sync_now",       "seo_set_backlink_status",
                         "seo_add_prompt",  "seo_submit_sitemap"};
  for (std::size_t i = 0; i < 14; ++i) {
    const json& tool = tools[i];
    const std::string name = names[i];
    EXPECT_EQ(tool["name"], name);
    const bool writes = i >= 10;
    EXPECT_EQ(tool["annotations"], json({{"readOnlyHint", !writes}})) << name;
    const json& schema = tool["inputSchema"];
    EXPECT_EQ(schema["type"], "object") << name;
    EXPECT_EQ(schema["properties"].contains("confirm"), writes) << name;
    const bool site = name != "seo_sites" && name != "seo_status" && name != "seo_authority";
    EXPECT_EQ(schema["properties"].contains("domain"), site) << name;
    if (!site) {
      EXPECT_EQ(schema["required"], json::array()) << name;
    }
  }
  // Index 11 is seo_set_backlink_status, which needs domain and id and limits status to six
  // values.
  EXPECT_EQ(tools[11]["inputSchema"]["required"], json({"domain", "id"}));
  EXPECT_EQ(tools[11]["inputSchema"]["properties"]["status"]["enum"],
            json({"todo", "submitted", "live", "lost", "rejected", "skipped"}));
  // Index 2 is seo_quick_wins; of its four properties only days and domain carry a description.
  EXPECT_EQ(
      tools[2]["inputSchema"]["properties"],
      json::parse(
          R"j({"days":{"description":"Look-back window in days (default 28, max 480)","type":"integer"},)j"
          R"("domain":{"description":"Site domain without scheme, e.g. example.com","type":"string"},)"
          R"("limit":{"type":"integer"},"min_impressions":{"type":"integer"}})"));
  // The exact compact entry, keys in byte order at every depth.
  const std::string entry =
      e.out.substr(e.out.find(R"({"annotations":{"readOnlyHint":false},"description":"Track)"));
  EXPECT_EQ(
      entry.substr(0, entry.find(R"(,{"annotations")")),
      R"({"annotations":{"readOnlyHint":false},"description":"Track a new buyer question in the AI mention tracker. Needs confirm: true.","inputSchema":{"properties":{"confirm":{"description":"Must be true to act; otherwise the tool only describes what it would do","type":"boolean"},"domain":{"description":"Site domain without scheme, e.g. example.com","type":"string"},"prompt":{"description":"A buyer question to ask AI engines every week","type":"string"}},"required":["domain","prompt"],"type":"object"},"name":"seo_add_prompt"})");
}

// Both CR LF and LF end a line. The empty line in between gets no answer, an unknown method still
// gets an error answer, and the last line without a line feed is still read.
TEST_F(McpTest, RequestsAreAnsweredInOrderUntilTheInputEnds) {
  // CR LF and LF framing, a last line without a line feed; nothing follows the end of input.
  const Exchange e =
      run("{\"id\":1,\"method\":\"ping\"}\r\n\n{\"id\":2,\"method\":\"x\"}\n{\"id\":3,\"method\":"
          "\"ping\"}");
  EXPECT_FALSE(e.error);
  EXPECT_EQ(e.out,
            "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
            "{\"error\":{\"code\":-32601,\"message\":\"method not found: "
            "x\"},\"id\":2,\"jsonrpc\":\"2.0\"}\n"
            "{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  // Empty input ends the run at once, without an error.
  EXPECT_FALSE(run("").error);
}

TEST_F(McpTest, InvalidUtf8StopsTheServerAfterTheLinesBefore) {
  const Exchange e =
      run("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"\xff\"}\n{\"id\":3,\"method\":"
          "\"ping\"}\n");
  EXPECT_EQ(e.error, invalid_utf8_error());
  EXPECT_EQ(e.error.message(), "stream did not contain valid UTF-8");
  EXPECT_EQ(e.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST_F(McpTest, AFailedWriteStopsTheServer) {
  std::istringstream in("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}\n");
  // With no stream buffer, every write sets badbit.
  std::ostream out(nullptr);  // every write fails
  const std::error_code error = run_mcp_server(in, out, context());
  // The failed write is reported as EIO in the generic category.
  EXPECT_EQ(error, std::error_code(EIO, std::generic_category()));
  EXPECT_EQ(in.tellg(), std::streampos(25)) << "nothing read after the failed answer";
}

}  // namespace
}  // namespace kestrune::mcp
