// Sitemap XML reading on any text, with the unescaping and page URL forms it uses.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "sitemap/parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune::sitemap;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ParsedSitemap parsed = parse_sitemap_xml(text);
  for (const auto& entry : parsed.entries) (void)normalize_page_url(entry.loc);
  (void)unescape_xml_text(text);
  (void)normalize_page_url(text);
  return 0;
}
