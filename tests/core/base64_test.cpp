#include "core/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::core {
namespace {

TEST(Base64, EncodesTheStandardVectorsWithPadding) {
  // The test vectors of RFC 4648 section 10, plus bytes that use "+" and "/".
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("\0\0", 2), "AAA="},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(base64_encode(in), want) << in;
}

TEST(Base64, BasicAuthorizationJoinsUserAndPasswordWithAColon) {
  EXPECT_EQ(basic_authorization("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // A colon inside the password stays part of it.
  EXPECT_EQ(basic_authorization("u", "p:w"), "Basic dTpwOnc=");
}

}  // namespace
}  // namespace kestrune::core
