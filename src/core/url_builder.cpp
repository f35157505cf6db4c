/*
 * Writes the parts a UrlBuilder collected into a Url, and implements Url::parse, which prepares
 * the raw input and runs the builder over it. Parsing trims the input, repairs its UTF-8 and drops
 * tabs and newlines; then run fills the builder's parts, and finish writes them in order into one
 * string while recording each part's offset. All buffers come from one thread_local UrlScratch, so
 * on a thread each parse reuses the memory of the previous one.
 */
#include "core/url_builder.hpp"

#include <cstdint>

#include "core/text.hpp"

namespace kestrune::core {
namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// The references alias the scratch buffers; input is not cleared here because the view given to
// run may point into scratch.input.
UrlBuilder::UrlBuilder(UrlScratch& scratch)
    : m_username(scratch.username),
      m_password(scratch.password),
      m_host(scratch.host),
      m_path(scratch.path),
      m_query(scratch.query),
      m_fragment(scratch.fragment),
      m_segment(scratch.segment) {
  m_username.clear();
  m_password.clear();
  m_host.clear();
  m_path.clear();
  m_query.clear();
  m_fragment.clear();
  m_segment.clear();
}

Url UrlBuilder::finish() const {
  Url url;
  std::string& h = url.m_href;
  h.reserve(m_scheme.size() + m_username.size() + m_password.size() + m_host.size() +
            m_path.size() + m_query.size() + m_fragment.size() + 16);
  // Each offset is taken right after the part before it is written: for "https", host "a.b", port
  // 8080 and path "/p", scheme_end is 5, the host spans 8 to 11, and authority_end and path_begin
  // are both 16.
  auto pos = [&h] { return static_cast<std::uint32_t>(h.size()); };
  h += m_scheme;
  url.m_scheme_end = pos();
  h += ':';
  url.m_special = m_special;
  url.m_has_host = m_has_host;
  url.m_opaque_path = m_opaque_path;
  url.m_port = m_port;
  if (m_has_host) {
    h += "//";
    url.m_user_begin = pos();
    h += m_username;
    // Without a password, the password span is empty and sits at the end of the user name.
    url.m_user_end = url.m_pass_begin = url.m_pass_end = pos();
    if (!m_password.empty()) {
      h += ':';
      url.m_pass_begin = pos();
      h += m_password;
      url.m_pass_end = pos();
    }
    if (!m_username.empty() || !m_password.empty()) h += '@';
    url.m_host_begin = pos();
    h += m_host;
    url.m_host_end = pos();
    if (m_port >= 0) {
      h += ':';
      h += std::to_string(m_port);
    }
    url.m_authority_end = pos();
  } else {
    url.m_user_begin = url.m_user_end = url.m_pass_begin = url.m_pass_end = pos();
    // With no host, every authority offset collapses onto the position after ":", so username,
    // hostname and host read as empty.
    url.m_host_begin = url.m_host_end = url.m_authority_end = pos();
    // Without "/." a path starting with an empty segment would read back as an authority.
    if (!m_opaque_path && m_path.size() > 1 && m_path[0] == '/' && m_path[1] == '/') h += "/.";
  }
  // path_begin is taken after any "/.", so a host-less path "//x" serializes as "scheme:/.//x"
  // while pathname() still gives "//x".
  url.m_path_begin = pos();
  h += m_path;
  if (m_has_query) {
    url.m_query_begin = pos();
    h += '?';
    h += m_query;
  }
  if (m_has_fragment) {
    url.m_fragment_begin = pos();
    h += '#';
    h += m_fragment;
  }
  return url;
}

std::optional<Url> Url::parse(std::string_view input, const Url* base) {
  // One scratch per thread; finish builds the result in its own string, so the buffers are free
  // again for the next parse on that thread.
  thread_local UrlScratch scratch;
  // Trim C0 controls and spaces at both ends; drop tabs and newlines anywhere.
  while (!input.empty() && is_c0_or_space(input.front())) input.remove_prefix(1);
  while (!input.empty() && is_c0_or_space(input.back())) input.remove_suffix(1);
  // high_bits reaches 0x80 only when some byte is non-ASCII, so the UTF-8 check is paid only then.
  std::uint8_t high_bits = 0;
  std::uint8_t tab_or_newline = 0;
  for (char ch : input) {  // branch-free so that it vectorizes
    const auto c = static_cast<std::uint8_t>(ch);
    high_bits |= c;
    tab_or_newline |= static_cast<std::uint8_t>((c == '\t') | (c == '\n') | (c == '\r'));
  }
  const bool has_tab_or_newline = tab_or_newline != 0;
  if (high_bits >= 0x80 && !is_valid_utf8(input)) {
    scratch.input = to_valid_utf8(input);
    input = scratch.input;
  }
  // The cleaned text is built in a separate string and then moved in, since input may already view
  // scratch.input after the repair above.
  if (has_tab_or_newline) {
    std::string cleaned;
    cleaned.reserve(input.size());
    for (char c : input) {
      if (!is_tab_or_newline(c)) cleaned += c;
    }
    scratch.input = std::move(cleaned);
    input = scratch.input;
  }
  // Offsets are 32-bit: refuse what could not be addressed (over 1 GiB of input).
  if (input.size() >= k_none / 4) return std::nullopt;
  UrlBuilder builder(scratch);
  if (!builder.run(input, base)) return std::nullopt;
  Url url = builder.finish();
  if (url.m_href.size() >= k_none) return std::nullopt;  // a huge base plus a huge input
  return url;
}

}  // namespace kestrune::core
