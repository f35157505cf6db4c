// A fake DataForSEO on 127.0.0.1 (balance, keyword overview, live organic results) and settings
// whose DataForSEO base points at it.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/settings.hpp"
#include "dataforseo/config.hpp"
#include "support/fake_server.hpp"
#include "support/test_server.hpp"

namespace kestrune::testing {

inline constexpr const char* k_dfs_login = "dfs-login";
inline constexpr const char* k_dfs_password = "dfs-PASSWORD-42";
inline constexpr const char* k_overview_path = "/dataforseo_labs/google/keyword_overview/live";
inline constexpr const char* k_serp_path = "/serp/google/organic/live/advanced";
inline constexpr const char* k_balance_path = "/appendix/user_data";
// The answer body of every DataForSEO route while no login and password are set.
inline constexpr const char* k_dfs_not_configured_body =
    R"({"error":"DataForSEO not configured: add the login + API password in SEO settings"})";

// A successful task answer holding `result` (none: an empty result list).
inline std::string task_answer(const nlohmann::json& result) {
  nlohmann::json task = {{"status_code", 20000}, {"status_message", "Ok."}};
  task["result"] = result.is_null() ? nlohmann::json::array() : nlohmann::json::array({result});
  return nlohmann::json({{"status_code", 20000}, {"tasks", {task}}}).dump();
}

// The overview item the fake answers for `keyword`: figures derived from its length.
inline nlohmann::json overview_item(const std::string& keyword) {
  const auto n = static_cast<std::int64_t>(keyword.size());
  return {{"keyword", keyword},
          {"keyword_info", {{"search_volume", n * 10}, {"cpc", 0.5 * static_cast<double>(n)}}},
          {"keyword_properties", {{"keyword_difficulty", n}}},
          {"search_intent_info", {{"main_intent", "commercial"}}}};
}

class FakeDataForSeo {
 public:
  // Answers the overview with overview_item for each keyword not in `unknown`, the balance with
  // `balance`, and live results with no items.
  FakeDataForSeo() {
    server.on(k_overview_path, [this](const support::FakeRequest& r) {
      nlohmann::json items = nlohmann::json::array();
      const auto body = nlohmann::json::parse(r.body);
      for (const auto& k : body.at(0).at("keywords"))
        if (!unknown.count(k.get<std::string>())) items.push_back(overview_item(k));
      // A content type the test server does not compress: its brotli would take most of the
      // time of a benchmark's 700-keyword answers.
      return support::FakeResponse(200, task_answer({{"items", items}}),
                                   "application/octet-stream");
    });
    server.on(k_balance_path, support::FakeResponse::json(
                                  task_answer({{"money", {{"balance", 12}, {"total", 50}}}})));
    server.on(k_serp_path, support::FakeResponse::json(task_answer({{"items", nullptr}})));
  }

  // The admin token, DataForSEO's base at the fake and, with `env`, an environment copy of the
  // settings (location 2840, "en", `max_keywords`).
  core::Settings settings(bool env = true, std::uint64_t max_keywords = 500) const {
    core::Settings s;
    s.api_token = k_test_token;
    s.dataforseo_base = server.url("");
    if (env) {
      dataforseo::DataForSeoConfig c;
      c.login = k_dfs_login;
      c.password = k_dfs_password;
      c.max_keywords = max_keywords;
      s.dataforseo = c;
    }
    return s;
  }

  // The keyword lists of the overview requests received, in order.
  std::vector<std::vector<std::string>> overview_batches() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& r : server.requests_to(k_overview_path))
      out.push_back(nlohmann::json::parse(r.body).at(0).at("keywords"));
    return out;
  }

  static std::string basic_header() {
    return core::basic_authorization(k_dfs_login, k_dfs_password);
  }

  std::set<std::string> unknown;  // keywords the overview does not return
  support::FakeServer server;
};

}  // namespace kestrune::testing
