// The small JSON rules every reader and writer shares: integers within 64 signed bits, and absent
// or non-finite values written as null.
#include "core/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

namespace kestrune::core {
namespace {

using nlohmann::json;

TEST(JsonInt64, OnlyIntegersWithinTheSignedRange) {
  struct {
    json value;
    std::optional<std::int64_t> want;
  } cases[] = {
      {json(7), 7},
      {json(-7), -7},
      {json(0u), 0},
      {json(std::numeric_limits<std::int64_t>::min()), std::numeric_limits<std::int64_t>::min()},
      {json(std::uint64_t{9223372036854775807u}), std::numeric_limits<std::int64_t>::max()},
      {json(std::uint64_t{9223372036854775808u}), std::nullopt},
      {json::parse("18446744073709551615"), std::nullopt},
      {json::parse("7.0"), std::nullopt},
      {json::parse("1e2"), std::nullopt},
      {json("7"), std::nullopt},
      {json(true), std::nullopt},
      {json(nullptr), std::nullopt},
      {json::array({7}), std::nullopt},
  };
  // Dumping the value makes a failing row name its own input in the output.
  for (const auto& c : cases) EXPECT_EQ(json_int64(c.value), c.want) << c.value.dump();
}

TEST(JsonOrNull, AbsentAndNonFiniteValuesAreNull) {
  EXPECT_EQ(dump_json(json_or_null(std::optional<std::string>("a"))), R"("a")");
  EXPECT_EQ(dump_json(json_or_null(std::optional<std::int64_t>())), "null");
  // The explicit template argument checks that json_or_null also builds an ordered_json.
  EXPECT_EQ(dump_json(json_or_null<nlohmann::ordered_json>(std::optional<bool>(false))), "false");
  struct {
    std::optional<double> value;
    const char* want;
  } cases[] = {
      {1.5, "1.5"},
      {std::nullopt, "null"},
      {std::numeric_limits<double>::quiet_NaN(), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    // finite_or_null is checked twice: without an explicit type only for nullness, and with
    // ordered_json for the exact dumped text, so both instantiations run.
    EXPECT_TRUE(finite_or_null(c.value).is_null() == (std::string(c.want) == "null")) << c.want;
    EXPECT_EQ(dump_json(finite_or_null<nlohmann::ordered_json>(c.value)), c.want);
  }
}

}  // namespace
}  // namespace kestrune::core
