// A fake Google on 127.0.0.1 (token, revocation and Search Console query endpoints) and settings
// whose Google endpoints point at it.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/settings.hpp"
#include "gsc/rows.hpp"
#include "support/fake_server.hpp"
#include "support/test_server.hpp"

namespace kestrune::testing {

inline constexpr const char* k_client_secret = "client-secret-XYZ";
inline constexpr const char* k_access_token = "access-token-ABC";
inline constexpr const char* k_refresh_token = "refresh-token-QRS";
inline constexpr const char* k_property = "sc-domain:example.com";
inline constexpr const char* k_query_path =
    "/webmasters/v3/sites/sc-domain:example.com/searchAnalytics/query";

// One Search Console answer row.
using FakeRow = gsc::GscRow;

// The JSON answer of a query page holding `rows`.
inline std::string rows_answer(const std::vector<FakeRow>& rows) {
  std::string out = R"({"responseAggregationType":"byPage","rows":[)";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& r = rows[i];
    if (i) out += ',';
    out +=
        fmt::format(R"({{"keys":[{},{},{}],"clicks":{},"impressions":{},"ctr":0,"position":{}}})",
                    nlohmann::json(r.date).dump(), nlohmann::json(r.query).dump(),
                    nlohmann::json(r.page).dump(), r.clicks, r.impressions, r.position);
  }
  return out + "]}";
}

// A query request as the fake received it.
struct QueryCall {
  std::string start_date;
  std::string end_date;
  std::uint64_t start_row = 0;
};

inline QueryCall parse_query_call(const support::FakeRequest& request) {
  const auto body = nlohmann::json::parse(request.body);
  return {body.at("startDate"), body.at("endDate"), body.at("startRow")};
}

class FakeGoogle {
 public:
  // Answers the query endpoint through `answer`; the token endpoint with k_access_token (and
  // k_refresh_token for a code exchange), 3599 seconds; the revocation endpoint with 200.
  explicit FakeGoogle(std::function<support::FakeResponse(const QueryCall&)> answer = {}) {
    server.on("/token", [](const support::FakeRequest& r) {
      const bool exchange = r.body.find("grant_type=authorization_code") != std::string::npos;
      return support::FakeResponse::json(
          exchange
              ? fmt::format(R"({{"access_token":"{}","refresh_token":"{}","expires_in":3599}})",
                            k_access_token, k_refresh_token)
              : fmt::format(R"({{"access_token":"{}","expires_in":3599}})", k_access_token));
    });
    server.on("/revoke", support::FakeResponse(200, ""));
    set_answer(std::move(answer));
  }

  void set_answer(std::function<support::FakeResponse(const QueryCall&)> answer) {
    server.on(k_query_path, [answer = std::move(answer)](const support::FakeRequest& r) {
      if (!answer) return support::FakeResponse::json(R"({"responseAggregationType":"auto"})");
      return answer(parse_query_call(r));
    });
  }

  // Settings with the admin token and Google configured against this fake.
  core::Settings settings() const {
    auto settings = settings_with_token();
    core::GoogleConfig google;
    google.client_id = "client-id.apps";
    google.client_secret = k_client_secret;
    google.redirect_uri = "http://127.0.0.1/oauth/google/callback";
    google.auth_endpoint = "https://accounts.example/o/auth";
    google.token_endpoint = server.url("/token");
    google.revoke_endpoint = server.url("/revoke");
    google.api_base = server.url("/webmasters/v3");
    settings.google = google;
    return settings;
  }

  std::vector<QueryCall> query_calls() const {
    std::vector<QueryCall> calls;
    for (const auto& r : server.requests_to(k_query_path)) calls.push_back(parse_query_call(r));
    return calls;
  }

  support::FakeServer server;
};

}  // namespace kestrune::testing
