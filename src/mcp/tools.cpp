/*
 * Defines the fourteen MCP tools the bridge offers and turns a tools/call request into a refusal,
 * a preview, or one admin-API call. Each table row pairs a name and description with a function
 * that builds its input-schema properties, plus two flags: whether it needs a site domain and
 * whether it changes anything. list_tools expands the rows into MCP tool descriptions, adding
 * "domain" and "confirm" properties from those flags. call_tool looks up the row, plan_tool_call
 * checks the arguments and builds the ApiCall, and a mutating tool runs only when "confirm" is the
 * boolean true. Arguments are read leniently: a member of the wrong type counts as absent.
 */
#include "mcp/tools.hpp"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "core/json.hpp"
#include "core/text.hpp"

namespace kestrune::mcp {

using nlohmann::json;

namespace {

// Each schema function returns only the "properties" object; list_tools adds "domain" and
// "confirm" to it and wraps it with "required" and "type".
json schema_no_params() { return json::object(); }

// Nothing here bounds the integers; a value that is not an integer is left out of the query by
// report_query_string rather than refused.
json schema_report_params() {
  return {
      {"days",
       {{"type", "integer"}, {"description", "Look-back window in days (default 28, max 480)"}}},
      {"min_impressions", {{"type", "integer"}}},
      {"limit", {{"type", "integer"}}}};
}

json schema_sync_params() {
  return {{"days",
           {{"type", "integer"},
            {"description", "Days to fetch (default 28; first sync backfills 16 months)"}}}};
}

json schema_listing_params() {
  return {{"id", {{"type", "integer"}, {"description", "Listing id from the backlinks tool"}}},
          {"status",
           {{"type", "string"},
            {"enum", {"todo", "submitted", "live", "lost", "rejected", "skipped"}}}},
          {"listing_url",
           {{"type", "string"}, {"description", "Page on the directory that shows the listing"}}},
          {"notes", {{"type", "string"}}}};
}

json schema_prompt_params() {
  return {{"prompt",
           {{"type", "string"}, {"description", "A buyer question to ask AI engines every week"}}}};
}

// The two flags are needs_site, then mutating; every mutating row also needs a site. Row order is
// the order tools/list reports them in.
constexpr std::array<McpTool, 14> k_tools{{
    {"seo_sites",
     "List the sites this kestrune tracks, with Search Console property and last sync.",
     schema_no_params, false, false},
    {"seo_status", "Engine status: Google connection, configured AI engines, job state.",
     schema_no_params, false, false},
    {"seo_quick_wins",
     "Striking-distance queries (position 8-20) and page-1 pages with CTR far below expected.",
     schema_report_params, true, false},
    {"seo_keywords",
     "Keyword radar: every query x page from Search Console with intent, kind and potential "
     "clicks.",
     schema_report_params, true, false},
    {"seo_pagespeed", "Latest PageSpeed / Core Web Vitals results for the site's pages.",
     schema_no_params, true, false},
    {"seo_sitemap_issues",
     "Sitemap health: HTTP errors, redirects, noindex, canonicals, robots blocks, coverage gaps.",
     schema_no_params, true, false},
    {"seo_backlinks", "Free backlink listing opportunities with authority, status and link checks.",
     schema_no_params, true, false},
    {"seo_backlink_pages", "Live backlinks per page of the site, next to Search Console clicks.",
     schema_no_params, true, false},
    {"seo_authority", "Domain authority history for every site and watched domain.",
     schema_no_params, false, false},
    {"seo_ai_mentions",
     "AI answer visibility: whether AI engines name or cite the brand for each buyer question.",
     schema_no_params, true, false},
    {"seo_sync_now", "Start a Search Console sync in the background. Needs confirm: true.",
     schema_sync_params, true, true},
    {"seo_set_backlink_status",
     "Update one backlink listing (status, listing URL, notes). Needs confirm: true.",
     schema_listing_params, true, true},
    {"seo_add_prompt", "Track a new buyer question in the AI mention tracker. Needs confirm: true.",
     schema_prompt_params, true, true},
    {"seo_submit_sitemap",
     "Submit the site's sitemap to Google Search Console. Needs confirm: true.", schema_no_params,
     true, true},
}};

// The member `key` of `object`, or nullptr when `object` is not an object or lacks it.
const json* member(const json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The pointer points into `object` and stays valid only while that JSON value lives.
const std::string* text_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  return value && value->is_string() ? value->get_ptr<const std::string*>() : nullptr;
}

// A JSON number written as an integer that fits a signed 64-bit integer; 7.0, 1e2, "7", true
// and integers above the signed range do not count.
std::optional<std::int64_t> integer_member(const json& object, std::string_view key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  return core::json_int64(*value);
}

bool is_domain_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// The "domain" argument when it looks like example.com: trimmed, A-Z lower-cased, 1 to 253 bytes
// of letters, digits, "-" and ".", and neither "." nor "..". No scheme is stripped.
std::optional<std::string> site_domain(const json& arguments) {
  const std::string* given = text_member(arguments, "domain");
  std::string domain = core::ascii_lower(core::trim_ws(given ? *given : std::string()));
  // Beyond these checks only the character set is tested, so the labels between dots are not
  // checked one by one.
  if (domain.empty() || domain.size() > 253 || domain == "." || domain == "..") return std::nullopt;
  for (char c : domain)
    if (!is_domain_char(c)) return std::nullopt;
  return domain;
}

std::variant<ApiCall, Refusal> plan_set_backlink_status(const json& arguments,
                                                        const std::string& domain) {
  // The id must be a JSON integer: "7" as a string, or 7.5, is refused.
  const auto id = integer_member(arguments, "id");
  if (!id) return Refusal{"id is required"};
  json body = json::object();
  // Only string values are copied and others are dropped without a word. The dumped body lists
  // keys in nlohmann's sorted object order: listing_url, notes, status.
  for (const char* key : {"status", "listing_url", "notes"}) {
    if (const std::string* value = text_member(arguments, key)) body[key] = *value;
  }
  // An empty string still counts as given, so {"notes": ""} produces a PATCH.
  if (body.empty()) return Refusal{"give status, listing_url or notes"};
  return ApiCall{"PATCH", fmt::format("/api/sites/{}/backlinks/{}", domain, *id),
                 core::dump_json(body)};
}

std::variant<ApiCall, Refusal> plan_add_prompt(const json& arguments, const std::string& domain) {
  const std::string* prompt = text_member(arguments, "prompt");
  // The trimmed text is what gets sent: "  best CRM?  " posts {"prompt":"best CRM?"}. Text that is
  // only white space is refused.
  const std::string_view trimmed = prompt ? core::trim_ws(*prompt) : std::string_view();
  if (trimmed.empty()) return Refusal{"prompt is required"};
  return ApiCall{"POST", fmt::format("/api/sites/{}/prompts", domain),
                 core::dump_json(json{{"prompt", trimmed}})};
}

// "isError" is present only on failures; successes and previews leave it out.
json text_result(std::string text, bool is_error) {
  json result = {{"content", json::array({{{"text", std::move(text)}, {"type", "text"}}})}};
  if (is_error) result["isError"] = true;
  return result;
}

}  // namespace

std::span<const McpTool> mcp_tools() { return k_tools; }

// A linear search with an exact, case-sensitive match on the name.
const McpTool* mcp_tool_by_name(std::string_view name) {
  for (const McpTool& tool : k_tools)
    if (tool.name == name) return &tool;
  return nullptr;
}

json list_tools() {
  json tools = json::array();
  for (const McpTool& tool : k_tools) {
    json properties = tool.input_schema();
    json required = json::array();
    // "domain" is listed first in "required"; the two tool-specific names below follow it.
    if (tool.needs_site) {
      properties["domain"] = {{"type", "string"},
                              {"description", "Site domain without scheme, e.g. example.com"}};
      required.push_back("domain");
    }
    // "confirm" is never required, so a call without it is valid and gets the preview text instead
    // of acting.
    if (tool.mutating) {
      properties["confirm"] = {
          {"type", "boolean"},
          {"description",
           "Must be true to act; otherwise the tool only describes what it would do"}};
    }
    if (tool.name == "seo_add_prompt") required.push_back("prompt");
    if (tool.name == "seo_set_backlink_status") required.push_back("id");
    tools.push_back({{"annotations", {{"readOnlyHint", !tool.mutating}}},
                     {"description", tool.description},
                     {"inputSchema",
                      {{"properties", std::move(properties)},
                       {"required", std::move(required)},
                       {"type", "object"}}},
                     {"name", tool.name}});
  }
  return tools;
}

// Keys appear in a fixed order whatever order the arguments use: {"limit":5,"days":7} gives
// "?days=7&limit=5". Negative integers pass through unchanged, as in "days=-3".
std::string report_query_string(const json& arguments) {
  std::string query;
  for (const char* key : {"days", "min_impressions", "limit"}) {
    const auto value = integer_member(arguments, key);
    if (!value) continue;
    query += query.empty() ? '?' : '&';
    query += fmt::format("{}={}", key, *value);
  }
  return query;
}

std::string days_query_suffix(std::optional<std::int64_t> days) {
  return days ? fmt::format("?days={}", *days) : std::string();
}

// The domain is checked before the name is matched, so a bad domain refuses a site tool whatever
// its other arguments are. Its character check keeps "/", "?" and "%" out of the interpolated
// paths.
std::variant<ApiCall, Refusal> plan_tool_call(const McpTool& tool, const json& arguments) {
  std::string domain;
  if (tool.needs_site) {
    auto accepted = site_domain(arguments);
    if (!accepted) return Refusal{"domain must look like example.com"};
    domain = std::move(*accepted);
  }
  const std::string_view name = tool.name;
  const auto get = [](std::string path) { return ApiCall{"GET", std::move(path), std::nullopt}; };
  if (name == "seo_sites") return get("/api/sites");
  if (name == "seo_status") return get("/api/status");
  if (name == "seo_quick_wins")
    return get(fmt::format("/api/sites/{}/wins{}", domain, report_query_string(arguments)));
  if (name == "seo_keywords")
    return get(fmt::format("/api/sites/{}/keywords{}", domain, report_query_string(arguments)));
  if (name == "seo_pagespeed") return get(fmt::format("/api/sites/{}/pagespeed", domain));
  if (name == "seo_sitemap_issues") return get(fmt::format("/api/sites/{}/sitemap", domain));
  if (name == "seo_backlinks") return get(fmt::format("/api/sites/{}/backlinks", domain));
  if (name == "seo_backlink_pages")
    return get(fmt::format("/api/sites/{}/backlinks/pages", domain));
  if (name == "seo_authority") return get("/api/authority");
  if (name == "seo_ai_mentions") return get(fmt::format("/api/sites/{}/mentions", domain));
  if (name == "seo_sync_now") {
    return ApiCall{"POST",
                   fmt::format("/api/sites/{}/gsc/sync{}", domain,
                               days_query_suffix(integer_member(arguments, "days"))),
                   std::nullopt};
  }
  if (name == "seo_set_backlink_status") return plan_set_backlink_status(arguments, domain);
  if (name == "seo_add_prompt") return plan_add_prompt(arguments, domain);
  if (name == "seo_submit_sitemap")
    return ApiCall{"POST", fmt::format("/api/sites/{}/sitemap/submit", domain), std::nullopt};
  return Refusal{fmt::format("unknown tool {}", name)};  // a row without a plan: never reached
}

// When params is not an object, or "name" is not a string, the name is empty and the answer is an
// error result reading "unknown tool ".
json call_tool(const McpContext& context, const json& params) {
  const std::string* given_name = text_member(params, "name");
  const std::string name = given_name ? *given_name : std::string();
  const json* given_arguments = member(params, "arguments");
  const json arguments = given_arguments ? *given_arguments : json();

  const McpTool* tool = mcp_tool_by_name(name);
  if (!tool) return text_result(fmt::format("unknown tool {}", name), true);
  auto planned = plan_tool_call(*tool, arguments);
  if (const auto* refusal = std::get_if<Refusal>(&planned)) return text_result(refusal->text, true);
  const ApiCall& call = std::get<ApiCall>(planned);

  // Planning comes first, so a refusal wins over the preview. Only the boolean true confirms;
  // "true" or 1 gives the preview, which is not marked as an error, for example "Not done yet.
  // This would POST /api/sites/example.com/gsc/sync?days=7. Call again with confirm: true to do
  // it."
  const json* confirm = member(arguments, "confirm");
  if (tool->mutating && !(confirm && confirm->is_boolean() && confirm->get<bool>())) {
    return text_result(
        fmt::format("Not done yet. This would {} {}{}. Call again with confirm: true to do it.",
                    call.method, call.path, call.body ? " with " + *call.body : std::string()),
        false);
  }
  // This is the only step that touches the network; failures come back as error results rather
  // than JSON-RPC errors.
  ApiOutcome outcome = mcp_call_api(context, call);
  return text_result(std::move(outcome.text), outcome.failed);
}

}  // namespace kestrune::mcp
