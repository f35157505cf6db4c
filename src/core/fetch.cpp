/*
 * Fetches pages under the address guard. parse_http_url checks every address. fetch_page resolves
 * and vets the host before each request and follows redirects itself, so each new host is vetted
 * again. text_header reads a header value only when it is plain text. get_report_page is the
 * unguarded fetch for domains the operator names.
 */
#include "core/fetch.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/error.hpp"
#include "core/text.hpp"

namespace kestrune::core {

namespace {

constexpr std::size_t k_max_url_bytes = 2000;
constexpr int k_max_requests = 6;
constexpr std::string_view k_accept = "text/html,application/xhtml+xml;q=0.9,*/*;q=0.5";

// Visible ASCII, spaces and tabs: what a header value must be to be read as text.
bool is_visible_ascii(std::string_view value) {
  // An empty value passes, so an empty header comes back as an empty string.
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

}  // namespace

std::optional<std::string> text_header(const HttpResponse& response, std::string_view name) {
  const std::string* value = response.header(name);
  if (value == nullptr || !is_visible_ascii(*value)) return std::nullopt;
  return *value;
}

HttpResponse get_report_page(const HttpClient& http, std::string url, std::size_t body_limit) {
  HttpRequest request;
  request.url = std::move(url);
  request.body_limit = body_limit;
  request.keep_head_on_body_failure = true;
  return http.send(request);
}

Url parse_http_url(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::optional<Url> url = Url::parse(trim_ws(valid));
  if (!url) throw AppError::invalid(fmt::format("invalid URL: {}", valid));
  const bool http = url->scheme() == "http" || url->scheme() == "https";
  // The length limit is checked on the untrimmed input text.
  if (!http || !url->has_host() || url->hostname().empty() || text.size() > k_max_url_bytes) {
    throw AppError::invalid(fmt::format("not an http(s) URL: {}", valid));
  }
  return std::move(*url);
}

FetchedPage fetch_page(const HttpClient& check_http, std::string_view url) {
  const FetchGuard& guard = check_http.guard();
  Url current = parse_http_url(url);

  // At most six requests are made, and request_count - 1 is the redirect count, so 0 to 5; a sixth
  // 3xx answer leaves the loop and ends in "too many redirects".
  for (int request_count = 1; request_count <= k_max_requests; ++request_count) {
    std::string host(current.hostname());
    // An IPv6 literal hostname keeps its brackets, as in "[::1]", and resolve takes the address
    // without them.
    if (host.size() >= 2 && host.front() == '[') host = host.substr(1, host.size() - 2);
    const std::vector<IpAddress> addresses = guard.resolve(host, current.port_or_default());
    const bool all_admitted = std::all_of(addresses.begin(), addresses.end(),
                                          [&](const IpAddress& a) { return guard.admits(a); });
    // Every address must be admitted, not just one of them. An empty list is refused separately
    // because all_of is true for it.
    if (addresses.empty() || !all_admitted) {
      throw AppError::invalid(fmt::format("{} is not a public address", current.hostname()));
    }

    HttpRequest request;
    // A copy, so current keeps its fragment for the returned final_url and as the base of a
    // relative redirect.
    Url target = current;
    target.set_fragment(std::nullopt);  // never sent
    request.url = target.href();
    request.headers.push_back({"accept", std::string(k_accept)});
    request.connect_to = addresses;
    request.body_limit = k_page_body_cap;
    request.read_redirect_body = false;
    HttpResponse response = check_http.send(request);

    if (response.status >= 300 && response.status <= 399) {
      const std::optional<std::string> location = text_header(response, "location");
      if (!location) throw AppError::upstream(response.status, "redirect without location");
      // A relative location resolves against the current address. The result goes back through
      // parse_http_url, so a non-http scheme or an over-long address is refused.
      std::optional<Url> next = Url::parse(*location, &current);
      if (!next) throw AppError::invalid("bad redirect");
      current = parse_http_url(next->href());
      continue;
    }

    return FetchedPage{std::move(current), response.status,
                       static_cast<std::uint8_t>(request_count - 1),
                       text_header(response, "x-robots-tag"), to_valid_utf8(response.body)};
  }
  throw AppError::invalid("too many redirects");
}

}  // namespace kestrune::core
