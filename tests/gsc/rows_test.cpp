// Reading the rows of a Search Console query answer.
#include "gsc/rows.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"

namespace kestrune::gsc {

// Field-by-field equality for EXPECT_EQ; it is declared in the rows' namespace so
// argument-dependent lookup finds it.
bool operator==(const GscRow& a, const GscRow& b) {
  return a.date == b.date && a.query == b.query && a.page == b.page && a.clicks == b.clicks &&
         a.impressions == b.impressions && a.position == b.position;
}

// Lets gtest print a row when a comparison fails.
std::ostream& operator<<(std::ostream& os, const GscRow& r) {
  return os << "{" << r.date << "," << r.query << "," << r.page << "," << r.clicks << ","
            << r.impressions << "," << r.position << "}";
}

namespace {

// The bounds that out-of-range counts are clamped to in the cases below.
constexpr std::int64_t k_max = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t k_min = std::numeric_limits<std::int64_t>::min();

// The cases show these rules. Missing or short keys leave empty fields, and non-string keys become
// empty. Fractions truncate toward zero, so 3.7 gives 3 and -0.5 gives 0. Numbers given as strings
// read as 0. Out-of-range counts clamp to the 64-bit bounds. With a duplicate member the last one
// wins, and a non-number value gives 0. Members nested under another key are ignored. Elements
// that are not objects still give one empty row.
TEST(ReadGscRows, ReadsEveryElementByTheRowRules) {
  struct {
    std::string element;
    GscRow expected;
  } cases[] = {
      {R"({"keys":["2026-03-01","q","https://a/p"],"clicks":3,"impressions":40,"ctr":0.1,"position":2.5})",
       {"2026-03-01", "q", "https://a/p", 3, 40, 2.5}},
      {R"({"keys":["d"],"clicks":3.7,"impressions":"12","position":"1"})", {"d", "", "", 3, 0, 0}},
      {R"({"keys":[1,"q",null,"extra"],"clicks":-0.5,"impressions":1e30})",
       {"", "q", "", 0, k_max, 0}},
      {R"({"keys":"d","clicks":-1e30,"impressions":18446744073709551615})",
       {"", "", "", k_min, k_max, 0}},
      {R"({"keys":["a","b","c"],"keys":["x"],"clicks":1,"clicks":{"n":2}})",
       {"x", "", "", 0, 0, 0}},
      {R"({"other":{"keys":["no"],"clicks":9},"position":-3})", {"", "", "", 0, 0, -3}},
      {R"(["d","q","p"])", {}},
      {R"(null)", {}},
      {R"("x")", {}},
  };
  for (const auto& c : cases) {
    const auto rows = read_gsc_rows(R"({"rows":[)" + c.element + "]}");
    ASSERT_EQ(rows.size(), 1u) << c.element;
    EXPECT_EQ(rows[0], c.expected) << c.element;
  }
}

// Only the top-level "rows" member counts, and its last duplicate wins. Every element of that
// array is a row, whatever its type.
TEST(ReadGscRows, OnlyTheTopLevelRowsArrayCounts) {
  struct {
    std::string body;
    std::size_t rows;
  } cases[] = {
      {R"({})", 0},
      {R"({"rows":[]})", 0},
      {R"({"rows":{"a":1}})", 0},
      {R"({"rows":[{},{}],"rows":null})", 0},
      {R"({"rows":5,"rows":[{},{},{}]})", 3},
      {R"({"nested":{"rows":[{}]},"rows":[{}]})", 1},
      {R"([{"rows":[{}]}])", 0},
      {R"({"rows":[[],{},1,"x",{"keys":[[],{}]}]})", 5},
  };
  for (const auto& c : cases) EXPECT_EQ(read_gsc_rows(c.body).size(), c.rows) << c.body;
}

TEST(ReadGscRows, RepairsUtf8AndRefusesWhatIsNotJson) {
  // The invalid byte in the query is replaced by U+FFFD rather than rejecting the body.
  const auto rows = read_gsc_rows("{\"rows\":[{\"keys\":[\"d\",\"caf\xe9\"]}]}");
  EXPECT_EQ(rows.at(0).query, "caf\xef\xbf\xbd");
  // The bodies are empty, cut off, followed by trailing text, and markup. Each must raise an error
  // with the fixed prefix and without the JSON library's exception text.
  for (const auto* body : {"", "{\"rows\":[", "{} x", "<html>"}) {
    const auto text = support::app_error_of([&] { read_gsc_rows(body); }).text();
    EXPECT_EQ(text.rfind("invalid JSON from upstream: ", 0), 0u) << body << " " << text;
    EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace kestrune::gsc
