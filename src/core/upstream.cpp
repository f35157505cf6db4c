#include "core/upstream.hpp"

#include <fmt/format.h>

#include "core/error.hpp"
#include "core/form.hpp"
#include "core/json.hpp"
#include "core/text.hpp"

namespace kestrune::core {

namespace {

constexpr std::size_t k_upstream_body_chars = 500;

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
  // Valid bodies (nearly all) are read in place; others are decoded lossily first.
  std::string repaired;
  std::string_view body = response.body;
  if (!is_valid_utf8(body)) body = repaired = to_valid_utf8(body);
  if (response.status < 200 || response.status > 299) {
    throw AppError::upstream(response.status, std::string(take_chars(body, k_upstream_body_chars)));
  }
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
    redact_secret(text, secret);
    const std::string encoded = form_encode({{"s", secret}}).substr(2);
    if (encoded != secret) redact_secret(text, encoded);
    const std::string quoted = dump_json(nlohmann::json(std::string(secret)));
    const std::string_view escaped = std::string_view(quoted).substr(1, quoted.size() - 2);
    if (escaped != secret) redact_secret(text, escaped);
  }
}

void redact_secrets(std::string& text, std::initializer_list<std::string_view> secrets) {
  redact_secrets(text, std::span(secrets.begin(), secrets.size()));
}

nlohmann::json read_upstream_json(const HttpResponse& response,
                                  std::span<const std::string_view> secrets) {
  if (response.status < 200 || response.status > 299) {
    HttpResponse redacted = response;
    redact_secrets(redacted.body, secrets);
    return read_upstream_json(redacted);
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
  std::string redacted_body(body);
  redact_secrets(redacted_body, secrets);
  if (redacted_body != body) drop_last_read(text);
  redact_secrets(text, secrets);
  return text;
}

}  // namespace kestrune::core
