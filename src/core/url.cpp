/*
 * Implements the Url getters and setters that need offset arithmetic over the single serialized
 * string m_href. Each getter slices m_href between stored offsets, where k_none marks an absent
 * query or fragment. Each setter rewrites the end of m_href and then moves the offsets of the
 * parts it shifted, so the offsets stay in step with the string after every call.
 */
#include "core/url.hpp"

#include "core/percent_encode.hpp"
#include "core/text.hpp"

namespace kestrune::core {

std::uint16_t Url::port_or_default() const {
  // A negative m_port means no port is stored, so the scheme decides; an unknown scheme gets 0.
  if (m_port >= 0) return static_cast<std::uint16_t>(m_port);
  const std::string_view s = scheme();
  if (s == "http" || s == "ws") return 80;
  if (s == "https" || s == "wss") return 443;
  if (s == "ftp") return 21;
  return 0;
}

std::uint32_t Url::path_end() const {
  if (m_query_begin != k_none) return m_query_begin;
  if (m_fragment_begin != k_none) return m_fragment_begin;
  return static_cast<std::uint32_t>(m_href.size());
}

std::optional<std::string_view> Url::query() const {
  if (m_query_begin == k_none) return std::nullopt;
  const auto end =
      m_fragment_begin != k_none ? m_fragment_begin : static_cast<std::uint32_t>(m_href.size());
  return view(m_query_begin + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (m_fragment_begin == k_none) return std::nullopt;
  return view(m_fragment_begin + 1, static_cast<std::uint32_t>(m_href.size()));
}

std::string_view Url::search() const {
  const auto q = query();
  if (!q || q->empty()) return {};
  return view(m_query_begin, m_query_begin + 1 + static_cast<std::uint32_t>(q->size()));
}

std::string_view Url::hash() const {
  const auto f = fragment();
  if (!f || f->empty()) return {};
  return view(m_fragment_begin, static_cast<std::uint32_t>(m_href.size()));
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  if (m_fragment_begin != k_none) {
    // The fragment is always the tail of m_href, so cutting at its "#" removes it without moving
    // any other offset.
    m_href.resize(m_fragment_begin);
    m_fragment_begin = k_none;
  }
  if (!fragment) return;
  m_fragment_begin = static_cast<std::uint32_t>(m_href.size());
  m_href += '#';
  percent_encode_append(m_href, to_valid_utf8(*fragment), EncodeSet::fragment);
}

void Url::set_query(std::optional<std::string_view> query) {
  std::string tail;  // the fragment, "#" included, kept across the change
  if (m_fragment_begin != k_none) {
    tail = m_href.substr(m_fragment_begin);
    m_href.resize(m_fragment_begin);
  }
  // With the fragment cut off, any query is now the tail, so cutting at its "?" removes it.
  if (m_query_begin != k_none) m_href.resize(m_query_begin);
  m_query_begin = k_none;
  if (query) {
    m_query_begin = static_cast<std::uint32_t>(m_href.size());
    m_href += '?';
    percent_encode_append(m_href, to_valid_utf8(*query),
                          m_special ? EncodeSet::special_query : EncodeSet::query);
  }
  // m_fragment_begin still holds the old offset here and only flags that a fragment was saved; it
  // is then reset to where the saved tail lands.
  if (m_fragment_begin != k_none) {
    m_fragment_begin = static_cast<std::uint32_t>(m_href.size());
    m_href += tail;
  }
}

void Url::push_path_segment(std::string_view segment) {
  if (m_opaque_path) return;
  std::string encoded;
  encoded.reserve(segment.size() + 1);
  for (char ch : to_valid_utf8(segment)) {
    const auto c = static_cast<unsigned char>(ch);
    // These bytes would otherwise split the segment or start an escape, so they go through the
    // component set and "a/b" stays one segment.
    if (c == '/' || c == '%' || (m_special && c == '\\')) {
      percent_encode_byte(encoded, c, EncodeSet::component);
    } else {
      percent_encode_byte(encoded, c, EncodeSet::path);
    }
  }
  const std::uint32_t old_end = path_end();
  std::uint32_t at = old_end;
  if (at > m_path_begin && m_href[at - 1] == '/') --at;  // the trailing empty segment is replaced
  const std::string tail = m_href.substr(old_end);
  m_href.resize(at);
  m_href += '/';
  m_href += encoded;
  const auto new_end = static_cast<std::uint32_t>(m_href.size());
  m_href += tail;
  // The query starts at old_end, so it moves to new_end; in the example a "?" at 13 moves to 18.
  if (m_query_begin != k_none) m_query_begin = m_query_begin - old_end + new_end;
  if (m_fragment_begin != k_none) m_fragment_begin = m_fragment_begin - old_end + new_end;
}

}  // namespace kestrune::core
