// Text, domain and time helpers shared by every module.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

// Calls f(code_point, raw_bytes) for each UTF-8 sequence; an invalid sequence is reported as
// U+FFFD with its raw bytes (maximal-subpart rule, as the WHATWG decoder does).
void for_each_code_point(std::string_view text,
                         const std::function<void(char32_t, std::string_view)>& f);
// True when `text` is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);
// `text` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view text);
// Number of Unicode scalar values in valid UTF-8 `text`.
std::size_t char_count(std::string_view text);
// The first `n` characters of valid UTF-8 `text` (all of it when shorter).
std::string_view take_chars(std::string_view text, std::size_t n);
// Appends the UTF-8 encoding of `c`.
void append_utf8(std::string& out, char32_t c);

// Removes Unicode White_Space characters at both ends of valid UTF-8 `text`.
std::string_view trim_ws(std::string_view text);
// ASCII A-Z mapped to a-z, every other byte unchanged.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);

// What stands in a text where a secret was.
inline constexpr std::string_view k_redacted = "[redacted]";
// Replaces every occurrence of `secret` in `text` with k_redacted, so that a key or token that an
// outside service echoes never reaches an error text, an answer or a log line. Does nothing for
// an empty secret. A caller that sent the secret in another form (percent-encoded, JSON-escaped)
// redacts that form too.
void redact_secret(std::string& text, std::string_view secret);

// The normal form of a domain: trimmed, ASCII lower-cased, leading "https://", "http://" and
// "www." removed (each as often as it repeats, in that order), every trailing "/" removed.
std::string normalize_domain(std::string_view text);
// The domain as the coach and the opportunities scan read it: trimmed of Unicode white space,
// every leading "http://" removed, then every leading "https://" (both compared exactly, before
// any case change), every trailing "/" removed, then fully Unicode lower-cased. "www.", a port
// and a path stay. May be empty; invalid UTF-8 reads as U+FFFD.
std::string clean_report_domain(std::string_view text);
// True when `host` equals `domain` or ends with "." followed by it (a subdomain at any depth),
// compared byte for byte; both are expected in normal form.
bool is_domain_or_subdomain(std::string_view host, std::string_view domain);

// Brand terms or competitor names: trimmed, clipped to 80 characters, empty ones dropped,
// duplicates (ASCII case-insensitive) dropped keeping the first, at most 30 kept.
std::vector<std::string> clean_terms(const std::vector<std::string>& terms);

// Wall clock used for every stored time stamp; tests may replace it.
using Clock = std::function<std::chrono::system_clock::time_point()>;
void set_clock_for_tests(Clock clock);  // an empty function restores the system clock
std::chrono::system_clock::time_point now();

// Current UTC time in whole Unix seconds.
std::int64_t now_unix();
// Current UTC time as RFC 3339 ("2026-01-02T03:04:05.250+00:00"; no fraction at a whole second).
std::string now_rfc3339();
std::string format_rfc3339(std::chrono::system_clock::time_point t);
// The UTC calendar day of Unix seconds, as "%Y-%m-%d".
std::string format_day(std::int64_t unix_seconds);

}  // namespace kestrune::core
