#include "core/upstream.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "core/error.hpp"
#include "core/form.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kestrune::core {

namespace {

constexpr std::size_t k_upstream_body_chars = 500;
// Enough bytes for k_upstream_body_chars characters of any text, once decoded lossily.
constexpr std::size_t k_upstream_body_bytes = k_upstream_body_chars * 4 + 4;

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// `text` without the JSON white space at either end. The parser copies every byte it skips
// between two tokens into its record of the last token read, so a long run of white space around
// the value would be held twice.
std::string_view trim_json_space(std::string_view text) {
  const auto first = std::find_if_not(text.begin(), text.end(), is_json_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_json_space).base();
  return first < last ? std::string_view(first, last) : std::string_view();
}

// The AppError Upstream of an answer outside 200-299: its status and the first characters of its
// body, decoded lossily. Only a bounded prefix of the body is read.
AppError upstream_error(std::uint16_t status, std::string_view body) {
  const std::string text = to_valid_utf8(body.substr(0, k_upstream_body_bytes));
  return AppError::upstream(status, std::string(take_chars(text, k_upstream_body_chars)));
}

// Each form `secret` may take in a request or its echo: as is, form-encoded and escaped inside a
// JSON string, without repeats.
std::vector<std::string> secret_forms(std::string_view secret) {
  std::vector<std::string> forms{std::string(secret)};
  std::string encoded = form_encode({{"s", secret}}).substr(2);
  if (encoded != secret) forms.push_back(std::move(encoded));
  const std::string quoted = dump_json(nlohmann::json(std::string(secret)));
  const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
  if (escaped != secret) forms.emplace_back(escaped);
  return forms;
}

// nlohmann's description without its "[json.exception.parse_error.101] " tag.
std::string_view describe(const nlohmann::json::exception& e) {
  std::string_view text = e.what();
  if (starts_with(text, "[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text;
}

// `text` without the parser's quote of the token it stopped in ("; last read: '...'"), which may
// hold part of a secret that no whole-secret search finds.
void drop_last_read(std::string& text) {
  constexpr std::string_view k_open = "; last read: '";
  const auto start = text.find(k_open);
  if (start == std::string::npos) return;
  auto end = text.find("'; expected ", start + k_open.size());
  end = end == std::string::npos ? text.size() : end + 1;
  text.erase(start, end - start);
}

}  // namespace

nlohmann::json read_upstream_json(const HttpResponse& response) {
  if (response.status < 200 || response.status > 299) {
    throw upstream_error(response.status, response.body);
  }
  // Valid bodies (nearly all) are parsed in place; others are decoded lossily first. White space
  // is ASCII: trimming it first changes nothing about the validity of the rest.
  std::string repaired;
  std::string_view body = trim_json_space(response.body);
  if (!is_valid_utf8(body)) body = repaired = to_valid_utf8(body);
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw AppError::invalid(
        to_valid_utf8(fmt::format("invalid JSON from upstream: {}", describe(e))));
  }
}

void redact_secrets(std::string& text, std::span<const std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    if (secret.empty()) continue;
    for (const std::string& form : secret_forms(secret)) redact_secret(text, form);
  }
}

void redact_secrets(std::string& text, std::initializer_list<std::string_view> secrets) {
  redact_secrets(text, std::span(secrets.begin(), secrets.size()));
}

nlohmann::json read_upstream_json(const HttpResponse& response,
                                  std::span<const std::string_view> secrets) {
  if (response.status < 200 || response.status > 299) {
    // Only the start of the body reaches the error: 500 characters take at most 4 bytes each,
    // and a secret's marker at most the longest form's bytes, so the start that can reach the
    // error text, with one whole form after it, is all that is copied and redacted.
    std::size_t longest = 4;
    for (const std::string_view secret : secrets) {
      if (secret.empty()) continue;
      for (const std::string& form : secret_forms(secret)) longest = std::max(longest, form.size());
    }
    std::string start = response.body.substr(0, k_upstream_body_chars * longest + longest);
    redact_secrets(start, secrets);
    throw upstream_error(response.status, start);
  }
  try {
    return read_upstream_json(response);
  } catch (const AppError& e) {
    throw AppError::invalid(redact_reading_error(e.text(), response.body, secrets));
  }
}

nlohmann::json read_upstream_json(const HttpResponse& response,
                                  std::initializer_list<std::string_view> secrets) {
  return read_upstream_json(response, std::span(secrets.begin(), secrets.size()));
}

std::string redact_reading_error(std::string text, std::string_view body,
                                 std::span<const std::string_view> secrets) {
  const bool holds_secret = std::any_of(secrets.begin(), secrets.end(), [&](std::string_view s) {
    if (s.empty()) return false;
    const auto forms = secret_forms(s);
    return std::any_of(forms.begin(), forms.end(), [&](const std::string& form) {
      return body.find(form) != std::string_view::npos;
    });
  });
  if (holds_secret) drop_last_read(text);
  redact_secrets(text, secrets);
  return text;
}

}  // namespace kestrune::core
