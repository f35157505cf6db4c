// The urlencoded serializer of request bodies and query strings.
#include "core/form.hpp"

#include <gtest/gtest.h>

namespace kestrune::core {
namespace {

TEST(FormEncode, WritesTheUrlencodedSerialization) {
  struct {
    std::string value;
    std::string expected;
  } cases[] = {
      {"abcXYZ019*-._", "abcXYZ019*-._"}, {"a b", "a+b"},  {"a+b&c=d/e", "a%2Bb%26c%3Dd%2Fe"},
      {"~!'()", "%7E%21%27%28%29"},       {"é", "%C3%A9"}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(form_encode({{"k", c.value}}), "k=" + c.expected) << c.value;
  }
  EXPECT_EQ(form_encode({{"a", "1"}, {"b c", "2"}}), "a=1&b+c=2");
  // Names are encoded like values: a repeated array-style key keeps its pairs in order.
  EXPECT_EQ(form_encode({{"domains[]", "a.example"}, {"domains[]", "b.example"}}),
            "domains%5B%5D=a.example&domains%5B%5D=b.example");
  EXPECT_EQ(form_encode({{"k", std::string_view("\x00\x7f\xff", 3)}}), "k=%00%7F%FF");
}

}  // namespace
}  // namespace kestrune::core
