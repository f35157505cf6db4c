// Placeholder while the parser is written: every input is refused.
#include "core/url.hpp"

namespace kestrune::core {

std::optional<Url> Url::parse(std::string_view, const Url*) { return std::nullopt; }

std::uint16_t Url::port_or_default() const { return m_port < 0 ? 0 : m_port; }

std::uint32_t Url::path_end() const {
  if (m_query_begin != k_none) return m_query_begin;
  if (m_fragment_begin != k_none) return m_fragment_begin;
  return static_cast<std::uint32_t>(m_href.size());
}

std::string_view Url::search() const { return {}; }
std::string_view Url::hash() const { return {}; }
std::optional<std::string_view> Url::query() const { return std::nullopt; }
std::optional<std::string_view> Url::fragment() const { return std::nullopt; }
void Url::set_fragment(std::optional<std::string_view>) {}
void Url::set_query(std::optional<std::string_view>) {}
void Url::push_path_segment(std::string_view) {}

}  // namespace kestrune::core
