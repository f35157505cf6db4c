/*
 * Table tests for html_attr, which reads one attribute from the text of a tag, and url_key, which
 * reduces a URL to a host-and-path key; in both tables std::nullopt stands for no result.
 */
#include "core/html.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kestrune::core {
namespace {

// The rows show that the name matches in any letter case and the first occurrence wins. A value is
// taken only after an equals sign, and &amp; is decoded while &lt; is left as it stands.
TEST(HtmlAttr, FirstAttributeOfTheNameWithItsValueDecoded) {
  const struct {
    std::string tag;
    std::string name;
    std::optional<std::string> value;
  } cases[] = {
      {R"(<a HREF='/first' href="/second">)", "href", "/first"},
      {R"(<a data-href="/x">)", "href", std::nullopt},  // data-href is one name
      {R"(<a href="/a?x=1&amp;y=2&lt;">)", "href", "/a?x=1&y=2&lt;"},
      {R"(<meta name=robots content="noindex">)", "name", "robots"},
      {"<meta name=robots>", "name", "robots"},  // a bare value stops at ">"
      {R"(<link rel="" href="/">)", "rel", ""},  // empty but present
      {R"(<link REL = "Canonical" >)", "rel", "Canonical"},
      {"<link\u00A0rel=\"x\">", "rel", "x"},  // a no-break space separates too
      {"<link\nrel=\"x\">", "REL", "x"},
      {R"(<linkrel="x">)", "rel", std::nullopt},  // the name must follow white space
      {R"(<a title="href=/no" href="/yes">)", "href", "/yes"},
      {R"(<a href>)", "href", std::nullopt},  // no value, no attribute
  };
  for (const auto& c : cases) {
    EXPECT_EQ(html_attr(c.tag, c.name), c.value) << c.tag;
  }
}

TEST(UrlKey, HostWithoutWwwAndPathWithoutTrailingSlash) {
  const struct {
    std::string text;
    std::optional<std::string> key;
  } cases[] = {
      {"https://WWW.Example.com/pricing/?q=1#top", "example.com/pricing"},
      {"http://example.com:8080/pricing", "example.com/pricing"},
      {"  https://example.com  ", "example.com/"},
      {"https://example.com//", "example.com/"},
      {"https://a.example.com/x//", "a.example.com/x"},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
      {"mailto:someone@example.com", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(url_key(c.text), c.key) << c.text;
  }
}

}  // namespace
}  // namespace kestrune::core
