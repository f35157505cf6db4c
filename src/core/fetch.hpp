// The guarded page fetch: pages whose address came from outside the operator's control (robots.txt,
// sitemaps, listing pages, suggested places) are fetched only from public addresses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_client.hpp"
#include "core/url.hpp"

namespace kestrune::core {

// The most of a page body that fetch_page keeps (the chunk crossing the mark is kept whole).
inline constexpr std::size_t k_page_body_cap = 3 * 1024 * 1024;

struct FetchedPage {
  Url final_url;           // the address of the last request, after the redirects followed
  std::uint16_t status;    // the status of the last answer, never 3xx
  std::uint8_t redirects;  // redirects followed, 0 to 5
  std::optional<std::string> x_robots_tag;  // first x-robots-tag header, when visible ASCII
  std::string body;                         // at most about 3 MiB, invalid UTF-8 replaced by U+FFFD
};

// The trimmed `text` as an absolute http or https URL with a host. Throws AppError Invalid
// "invalid URL: {}" when it does not parse and "not an http(s) URL: {}" for another scheme, no
// host, or an untrimmed text over 2000 bytes (the untrimmed text in both messages).
Url parse_http_url(std::string_view text);

// GETs `url` over `check_http` (no automatic redirects), following up to 5 redirects by hand.
// Before every request the host is resolved with the client's guard; when any address is not
// admitted nothing is sent ("{host} is not a public address"), otherwise the connection goes to
// exactly those addresses. 4xx and 5xx answers come back as pages. Throws AppError: Invalid for
// a bad URL or location, an unresolvable or refused host, or "too many redirects"; Upstream with
// the 3xx status and "redirect without location"; Http for a transport failure.
FetchedPage fetch_page(const HttpClient& check_http, std::string_view url);

// The value of the first header named `name` (lower-case) when every byte of it is visible ASCII
// or a tab; none when it is absent or holds anything else.
std::optional<std::string> text_header(const HttpResponse& response, std::string_view name);

// True for a status from 200 to 299.
inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

// A page of a domain that a report (the coach, the opportunities scan) is asked about: GET `url`
// over the general client `http`, redirects as that client follows them (http and https only).
// Not guarded: the operator names the domain. The answer comes back whatever its status, its
// body cut once at least `body_limit` bytes are held (so no page, however long or slow to end,
// holds more than about that much memory). An answer whose body cannot be read (the connection
// closes early, the time-out runs out) is still an answer: its status and headers come back with
// an empty body and `body_error` set, never part of a body. Throws AppError (Http) when no answer
// came, also for a URL text that does not parse.
HttpResponse get_report_page(const HttpClient& http, std::string url,
                             std::size_t body_limit = k_page_body_cap);

}  // namespace kestrune::core
