// Link extraction and attribute scanning on any HTML text, against a fixed page address.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "backlinks/links.hpp"
#include "core/html.hpp"
#include "core/url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kestrune;
  // Built once and reused for every input as the page address the extracted links are read
  // against.
  static const auto base = *core::Url::parse("https://blog.example.com/posts/a?x=1");
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The text is read first with the site "example.com" and then again with an empty site.
  const auto links = backlinks::extract_links(text, base, "example.com");
  (void)backlinks::target_linked(links, "https://example.com/");
  (void)backlinks::extract_links(text, base, "");
  // Each attribute name is looked up across the whole raw text, not inside extracted tags.
  for (std::string_view name : {"href", "rel", "content", "name"})
    (void)core::html_attr(text, name);
  (void)core::url_key(text);
  return 0;
}
