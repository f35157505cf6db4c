// A fake of the three authority providers on one 127.0.0.1 server: Open PageRank under "/opr",
// Ahrefs under "/ahrefs" and Moz under "/moz", and settings whose keys and bases point at it.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/percent_encode.hpp"
#include "core/settings.hpp"
#include "support/fake_server.hpp"
#include "support/test_server.hpp"

namespace kestrune::testing {

inline constexpr const char* k_opr_key = "opr-key-SECRET1";
inline constexpr const char* k_ahrefs_key = "ahrefs-key-SECRET2";
inline constexpr const char* k_moz_id = "moz-id-SECRET3";
inline constexpr const char* k_moz_secret = "moz-secret-SECRET4";
inline constexpr const char* k_opr_path = "/opr/getPageRank";
inline constexpr const char* k_ahrefs_path = "/ahrefs/site-explorer/domain-rating";
inline constexpr const char* k_moz_path = "/moz/url_metrics";

// The values of one kind of pair of a urlencoded query, in order.
inline std::vector<std::string> query_values(std::string_view query, std::string_view encoded_key) {
  std::vector<std::string> values;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && pair.substr(0, eq) == encoded_key)
      values.push_back(core::percent_decode(pair.substr(eq + 1), true));
    start = end + 1;
  }
  return values;
}

// An Open PageRank answer: one entry per domain, in order, with a score and a rank.
inline std::string opr_answer(const std::vector<std::string>& domains, double score = 4.5,
                              std::int64_t rank = 1000) {
  nlohmann::json response = nlohmann::json::array();
  for (const auto& d : domains)
    response.push_back({{"domain", d},
                        {"page_rank_decimal", score},
                        {"rank", std::to_string(rank)},
                        {"status_code", 200}});
  return nlohmann::json{{"status_code", 200}, {"response", response}}.dump();
}

// The whole request on one line: what a careless provider echoes in an error body.
inline std::string echo(const support::FakeRequest& r) {
  std::string out = r.method + " " + r.target;
  for (const auto& [name, value] : r.headers) out += " | " + name + ": " + value;
  return out + " | " + r.body;
}

class FakeProviders {
 public:
  // One Open PageRank request: the "domains[]" values in order, and the request itself.
  using OprAnswer = std::function<support::FakeResponse(const std::vector<std::string>& domains,
                                                        const support::FakeRequest& request)>;
  // One Ahrefs or Moz request for one domain.
  using DomainAnswer =
      std::function<support::FakeResponse(const std::string& domain, const support::FakeRequest&)>;

  // By default Open PageRank scores every domain 4.5 with rank 1000, Ahrefs rates each 42 and Moz
  // gives each 31.
  FakeProviders() {
    on_opr([](const std::vector<std::string>& domains, const support::FakeRequest&) {
      return support::FakeResponse::json(opr_answer(domains));
    });
    on_ahrefs([](const std::string&, const support::FakeRequest&) {
      return support::FakeResponse::json(
          R"({"domain_rating":{"domain_rating":42,"ahrefs_rank":7}})");
    });
    on_moz([](const std::string&, const support::FakeRequest&) {
      return support::FakeResponse::json(
          R"({"results":[{"domain_authority":31,"page_authority":5}]})");
    });
  }

  void on_opr(OprAnswer answer) {
    server.on(k_opr_path, [answer = std::move(answer)](const support::FakeRequest& r) {
      return answer(opr_domains(r), r);
    });
  }
  void on_ahrefs(DomainAnswer answer) {
    server.on(k_ahrefs_path, [answer = std::move(answer)](const support::FakeRequest& r) {
      const auto targets = query_values(r.query, "target");
      return answer(targets.empty() ? std::string() : targets.front(), r);
    });
  }
  void on_moz(DomainAnswer answer) {
    server.on(k_moz_path, [answer = std::move(answer)](const support::FakeRequest& r) {
      const auto body = nlohmann::json::parse(r.body, nullptr, false);
      std::string domain;
      if (body.is_object() && body.contains("targets") && body["targets"].is_array() &&
          !body["targets"].empty() && body["targets"][0].is_string())
        domain = body["targets"][0];
      return answer(domain, r);
    });
  }

  // Settings with the admin token and the providers chosen configured against this fake (the others
  // absent).
  core::Settings settings(bool opr = true, bool ahrefs = true, bool moz = true) const {
    core::Settings s = settings_with_token();
    if (opr) s.openpagerank_key = k_opr_key;
    if (ahrefs) s.ahrefs_key = k_ahrefs_key;
    if (moz) s.moz = std::pair<std::string, std::string>(k_moz_id, k_moz_secret);
    s.openpagerank_base = server.url("/opr");
    s.ahrefs_base = server.url("/ahrefs");
    s.moz_base = server.url("/moz");
    return s;
  }

  static std::vector<std::string> opr_domains(const support::FakeRequest& r) {
    return query_values(r.query, "domains%5B%5D");
  }
  // The "domains[]" values of each Open PageRank request received, in order.
  std::vector<std::vector<std::string>> opr_batches() const {
    std::vector<std::vector<std::string>> batches;
    for (const auto& r : server.requests_to(k_opr_path)) batches.push_back(opr_domains(r));
    return batches;
  }

  support::FakeServer server;
};

}  // namespace kestrune::testing
