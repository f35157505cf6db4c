#include "core/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

namespace kestrune::core {
namespace {

// Inputs of the conformance data this parser is known to get wrong, each with a one-line reason
// ({"input", "reason"}). Empty: every selected case passes.
struct KnownFailure {
  const char* input;
  const char* reason;
};
const std::vector<KnownFailure> k_known_failures = {};

std::string scheme_of(const nlohmann::json& value) {
  if (!value.is_string()) return {};
  const auto url = Url::parse(value.get<std::string>());
  return url ? std::string(url->scheme()) : std::string();
}

// Compares one parsed case with its expected parts; returns the first difference, "" if none.
std::string check_case(const nlohmann::json& c) {
  const std::string input = c["input"].get<std::string>();
  std::optional<Url> base;
  if (c["base"].is_string()) {
    base = Url::parse(c["base"].get<std::string>());
    if (!base) return c.value("failure", false) ? "" : "base did not parse";
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) return url ? "parsed as " + url->href() : "";
  if (!url) return "failed to parse";
  const std::string port = url->port() ? std::to_string(*url->port()) : "";
  const std::pair<const char*, std::string> parts[] = {
      {"href", url->href()},
      {"protocol", url->protocol()},
      {"host", url->host()},
      {"hostname", std::string(url->hostname())},
      {"port", port},
      {"pathname", std::string(url->pathname())},
      {"search", std::string(url->search())},
      {"hash", std::string(url->hash())},
  };
  for (const auto& [key, got] : parts) {
    const std::string want = c[key].get<std::string>();
    if (got != want) return std::string(key) + ": got \"" + got + "\", want \"" + want + "\"";
  }
  return "";
}

TEST(UrlConformance, HttpAndFailureCasesOfTheSharedData) {
  std::ifstream file(std::string(KESTRUNE_TESTDATA_DIR) + "/urltestdata.json");
  ASSERT_TRUE(file) << "missing urltestdata.json";
  const auto data = nlohmann::json::parse(file);
  std::set<std::string> known;
  for (const auto& k : k_known_failures) known.insert(k.input);
  std::set<std::string> failed_known;
  std::size_t selected = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const bool failure = c.value("failure", false);
    const bool web = scheme_of(c["base"]) == "http" || scheme_of(c["base"]) == "https" ||
                     c.value("protocol", "") == "http:" || c.value("protocol", "") == "https:";
    if (!failure && !web) continue;
    ++selected;
    const std::string input = c["input"].get<std::string>();
    const std::string problem = check_case(c);
    if (problem.empty()) continue;
    if (known.count(input)) {
      failed_known.insert(input);
    } else {
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base "
                    << c["base"].dump() << ": " << problem;
    }
  }
  for (const auto& k : known) {
    EXPECT_TRUE(failed_known.count(k)) << "known failure now passes: " << k;
  }
  EXPECT_GT(selected, 400u);
  EXPECT_LE(known.size() * 100, selected) << "more than 1% of the cases are known failures";
}

}  // namespace
}  // namespace kestrune::core
