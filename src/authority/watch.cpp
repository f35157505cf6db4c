/*
 * Parses user text into a bare domain, adds it to watched_domains, and removes it again. On
 * removal its authority history is dropped, unless a site still tracks the domain.
 */
#include "authority/watch.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "db/sites.hpp"

namespace kestrune::authority {

namespace {

constexpr std::size_t k_max_domain = 253;
constexpr std::size_t k_max_label = 63;

bool is_domain_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.';
}

bool is_label(std::string_view label) {
  return !label.empty() && label.size() <= k_max_label && label.front() != '-' &&
         label.back() != '-';
}

}  // namespace

std::optional<std::string> parse_watch_domain(std::string_view text) {
  std::string domain = core::normalize_domain(text);
  // find gives npos when the character is absent, and min then keeps the whole text. Example:
  // "example.com:8080/x" becomes "example.com:8080" here and "example.com" on the next line.
  domain.resize(std::min(domain.size(), domain.find_first_of("/?#")));
  domain.resize(std::min(domain.size(), domain.find(':')));
  if (domain.empty() || domain.size() > k_max_domain || domain.find('.') == std::string::npos)
    return std::nullopt;
  std::string_view rest = domain;
  // Walks the labels split at each dot; substr with npos takes the final label. Example: "a..b"
  // fails on its empty middle label and "example.com." on its empty last one.
  while (true) {
    const std::size_t dot = rest.find('.');
    if (!is_label(rest.substr(0, dot))) return std::nullopt;
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  for (const char c : domain)
    if (!is_domain_byte(c)) return std::nullopt;
  return domain;
}

std::string not_a_domain_message(std::string_view text) {
  return fmt::format("not a domain: {}", text);
}

void watch_domain(db::Pool& pool, std::string_view domain) {
  auto conn = pool.acquire();
  conn->execute(
      "INSERT INTO watched_domains (domain, created_at) VALUES (?, ?) "
      "ON CONFLICT(domain) DO NOTHING",
      domain, core::now_unix());
}

bool unwatch_domain(db::Pool& pool, std::string_view text) {
  const std::string domain = core::normalize_domain(text);
  {
    auto conn = pool.acquire();
    // The scope releases this connection before get_site may acquire another. Zero deleted rows
    // returns false before history is touched.
    if (conn->execute("DELETE FROM watched_domains WHERE domain = ?", domain) == 0) return false;
  }
  // The history is kept when a site has the domain, because snapshots still cover it.
  if (!db::get_site(pool, domain)) {
    auto conn = pool.acquire();
    conn->execute("DELETE FROM authority_history WHERE domain = ?", domain);
  }
  return true;
}

}  // namespace kestrune::authority
