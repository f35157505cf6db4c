#include "core/upstream.hpp"

#include <gtest/gtest.h>

#include "core/error.hpp"
#include "core/text.hpp"
#include "support/errors.hpp"

namespace kestrune::core {
namespace {

HttpResponse answer(std::uint16_t status, std::string body) {
  HttpResponse response;
  response.status = status;
  response.body = std::move(body);
  return response;
}

std::string repeated_text(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

AppError error_of(const HttpResponse& response) {
  return support::app_error_of([&] { read_upstream_json(response); });
}

TEST(ReadUpstreamJson, ReturnsAnyJsonValueOf2xx) {
  EXPECT_EQ(read_upstream_json(answer(200, R"({"a":[1,2]})")),
            nlohmann::json::parse(R"({"a":[1,2]})"));
  EXPECT_EQ(read_upstream_json(answer(299, " 42 ")), 42);
  EXPECT_EQ(read_upstream_json(answer(201, "null")), nullptr);
}

TEST(ReadUpstreamJson, NonSuccessStatusKeepsTheFirst500Characters) {
  // Two-byte characters, so a cut by bytes would differ from a cut by characters.
  std::string body;
  for (int i = 0; i < 2000; ++i) body += i < 500 ? "é" : "x";
  const AppError e = error_of(answer(503, body + "{}"));
  ASSERT_EQ(e.kind(), AppError::Kind::Upstream);
  EXPECT_EQ(e.upstream_failure()->status, 503);
  EXPECT_EQ(e.upstream_failure()->body, body.substr(0, 1000));

  for (std::uint16_t status : {199, 300, 404}) {
    const AppError short_body = error_of(answer(status, R"({"ok":true})"));
    EXPECT_EQ(short_body.text(), fmt_app_error(AppError::upstream(status, R"({"ok":true})")))
        << status;
  }
}

TEST(ReadUpstreamJson, UnparsableBodyIsInvalid) {
  for (const char* body : {"", "   ", "<html>", "{\"a\":1} trailing", "[1,", "\"\\ud800\""}) {
    const AppError e = error_of(answer(200, body));
    EXPECT_EQ(e.kind(), AppError::Kind::Invalid) << body;
    EXPECT_TRUE(starts_with(e.text(), "invalid JSON from upstream: ")) << e.text();
    EXPECT_EQ(e.text().find("[json.exception"), std::string::npos) << e.text();
  }
}

// White space around the value is skipped, not quoted back: a long run of it leaves a short error.
TEST(ReadUpstreamJson, WhiteSpaceAroundTheValueIsSkipped) {
  const std::string space = std::string(100'000, ' ') + "\r\n\t";
  EXPECT_EQ(read_upstream_json(answer(200, space + R"({"a":"\u00e9"})" + space)),
            nlohmann::json::parse(R"({"a":"é"})"));
  EXPECT_EQ(read_upstream_json(answer(200, space + "\"a\xff\"" + space)), "a\xEF\xBF\xBD");
  for (const std::string& body : {space, space + "x" + space, space + "{\"a\":1" + space}) {
    const AppError e = error_of(answer(200, body));
    EXPECT_EQ(e.kind(), AppError::Kind::Invalid);
    EXPECT_LT(e.text().size(), 300u) << e.text().substr(0, 300);
  }
}

TEST(ReadUpstreamJson, InvalidUtf8NeverThrowsAndDumps) {
  const nlohmann::json value = read_upstream_json(answer(200, "{\"k\":\"a\xff\xc3\"}"));
  EXPECT_EQ(value["k"], "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_NO_THROW(value.dump());

  const AppError upstream = error_of(answer(500, "bad \xe2\x82 byte"));
  EXPECT_TRUE(is_valid_utf8(upstream.text()));
  const AppError invalid = error_of(answer(200, "\xff\xfe"));
  EXPECT_TRUE(is_valid_utf8(invalid.text()));
}

TEST(RedactSecrets, RemovesEveryFormARequestCarries) {
  // A key with characters that form encoding and JSON escaping both change.
  const std::string key = "k/e+y=\"q\\1 2";
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"plain " + key + " twice " + key, "plain [redacted] twice [redacted]"},
      {"GET /x?key=k%2Fe%2By%3D%22q%5C1+2&a=1", "GET /x?key=[redacted]&a=1"},
      {R"({"message":"key k/e+y=\"q\\1 2 is wrong"})", R"({"message":"key [redacted] is wrong"})"},
      {"nothing secret", "nothing secret"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    redact_secrets(text, {key, ""});
    EXPECT_EQ(text, c.want) << c.text;
  }
  // Several secrets at once; an empty one changes nothing.
  std::string text = "id-1:secret-2 and secret-2";
  redact_secrets(text, {"", "id-1", "secret-2"});
  EXPECT_EQ(text, "[redacted]:[redacted] and [redacted]");
}

// Secrets are removed from what reading can turn into an error text, never from a successful
// answer, which is data: the rule holds for a one-letter secret as for a long one.
TEST(ReadUpstreamJson, SecretsLeaveErrorTextsAndSuccessfulAnswersStayWhole) {
  const auto read = [](std::uint16_t status, const std::string& body, std::string_view secret) {
    return read_upstream_json(answer(status, body), {secret});
  };
  EXPECT_EQ(read(200, R"({"rank":"k"})", "k"), nlohmann::json::parse(R"({"rank":"k"})"));
  EXPECT_EQ(read(200, R"(["s3cret"])", "s3cret"), nlohmann::json::parse(R"(["s3cret"])"));

  struct Case {
    std::uint16_t status;
    std::string body;
    std::string secret;
    std::string want;  // the error text
  };
  const Case cases[] = {
      {401, "bad key k", "k", "upstream 401: bad [redacted]ey [redacted]"},
      {403, std::string(495, '.') + "s3cret", "s3cret",
       "upstream 403: " + std::string(495, '.') + "[reda"},
      // The parser quotes the token it stopped in, which here holds the start of the secret.
      {200, R"({"e":"s3\cret"})", R"(s3\cret)",
       "invalid JSON from upstream: parse error at line 1, column 10: syntax error while parsing "
       "value - invalid string: forbidden character after backslash"},
      // No secret in the body: the quote stays.
      {200, R"({"e":"a\q"})", "s3cret",
       "invalid JSON from upstream: parse error at line 1, column 9: syntax error while parsing "
       "value - invalid string: forbidden character after backslash; last read: '\"a\\q'"},
      // A long secret many times over: what reaches the error is cut after redacting, and
      // never ends in a part of the secret.
      {502, repeated_text(std::string(100, 'z'), 60) + std::string(1000, '.'),
       std::string(100, 'z'), "upstream 502: " + repeated_text("[redacted]", 50)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(support::app_error_of([&] { read(c.status, c.body, c.secret); }).text(), c.want)
        << c.body;
}

}  // namespace
}  // namespace kestrune::core
