// URLs as browsers parse them (the WHATWG URL Standard): parsing against an optional base,
// host parsing (domains through IDNA, IPv4, IPv6, opaque hosts) and serialization.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// A parsed URL. The serialization is kept in one string; the getters return views into it, so a
// view is valid until the Url is changed or destroyed.
class Url {
 public:
  // Parses `input` (trimmed of leading and trailing C0 controls and spaces, tabs and newlines
  // removed) against `base` when given; nullopt when the input is not a valid URL. Invalid UTF-8
  // in the input is read as U+FFFD.
  static std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

  // The serialization, e.g. "https://example.com/a?b#c".
  const std::string& href() const { return m_href; }
  // The scheme without its colon, lower-case ("https").
  std::string_view scheme() const { return std::string_view(m_href).substr(0, m_scheme_end); }
  // The scheme with its colon ("https:").
  std::string protocol() const { return m_href.substr(0, m_scheme_end + 1); }
  // Percent-encoded user name and password; empty when absent.
  std::string_view username() const { return view(m_user_begin, m_user_end); }
  std::string_view password() const { return view(m_pass_begin, m_pass_end); }
  // True when the URL has a host (it may be the empty host, as in "file:///x").
  bool has_host() const { return m_has_host; }
  // The serialized host: ASCII domain, opaque host, dotted IPv4 or "[IPv6]"; empty when none.
  std::string_view hostname() const { return view(m_host_begin, m_host_end); }
  // The hostname followed by ":port" when a port is set.
  std::string host() const { return std::string(view(m_host_begin, m_authority_end)); }
  // The port; none when absent or equal to the default port of the scheme.
  std::optional<std::uint16_t> port() const {
    return m_port < 0 ? std::nullopt : std::optional<std::uint16_t>(m_port);
  }
  // The port, else 80/443 for http/https, 80/443 for ws/wss, 21 for ftp, else 0.
  std::uint16_t port_or_default() const;
  // The path as serialized ("/a/b", or the opaque path of "mailto:x@y.z").
  std::string_view pathname() const { return view(m_path_begin, path_end()); }
  // "" when the query is absent or empty, else "?" followed by the query.
  std::string_view search() const;
  // "" when the fragment is absent or empty, else "#" followed by the fragment.
  std::string_view hash() const;
  // The query without "?"; none when the URL has no query.
  std::optional<std::string_view> query() const;
  // The fragment without "#"; none when the URL has no fragment.
  std::optional<std::string_view> fragment() const;
  // True for the special schemes: ftp, file, http, https, ws, wss.
  bool is_special() const { return m_special; }
  // True when the path is opaque (a URL such as "mailto:x@y.z" or "data:,x").
  bool has_opaque_path() const { return m_opaque_path; }

  // Replaces the fragment (given without "#"), percent-encoding it with the fragment set;
  // none removes it.
  void set_fragment(std::optional<std::string_view> fragment);
  // Replaces the query (given without "?"), percent-encoding it with the query set (the
  // special-query set for special schemes); none removes it. The fragment is kept.
  void set_query(std::optional<std::string_view> query);
  // Appends one path segment, percent-encoded with the path set plus "/" and "%" (and "\" for
  // special schemes, where it would separate segments). A trailing empty segment is replaced,
  // so ".../v3/" + "a b" gives ".../v3/a%20b". No effect on a URL with an opaque path.
  void push_path_segment(std::string_view segment);

  friend bool operator==(const Url& a, const Url& b) { return a.m_href == b.m_href; }

 private:
  friend class UrlBuilder;
  Url() = default;

  std::string_view view(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(m_href).substr(begin, end - begin);
  }
  std::uint32_t path_end() const;

  static constexpr std::uint32_t k_none = UINT32_MAX;

  std::string m_href;
  // Offsets into m_href. The port, when set, sits between m_host_end and m_authority_end; a
  // "/." that keeps a host-less path beginning with "//" apart from an authority sits between
  // m_authority_end and m_path_begin. m_query_begin and m_fragment_begin point at the "?" and
  // "#", k_none when absent.
  std::uint32_t m_scheme_end = 0;
  std::uint32_t m_user_begin = 0, m_user_end = 0;
  std::uint32_t m_pass_begin = 0, m_pass_end = 0;
  std::uint32_t m_host_begin = 0, m_host_end = 0;
  std::uint32_t m_authority_end = 0;
  std::uint32_t m_path_begin = 0;
  std::uint32_t m_query_begin = k_none;
  std::uint32_t m_fragment_begin = k_none;
  std::int32_t m_port = -1;
  bool m_has_host = false;
  bool m_opaque_path = false;
  bool m_special = false;
};

}  // namespace kestrune::core
