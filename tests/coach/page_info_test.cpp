/*
 * Checks that extract_page_info pulls the first title, the first h1 and the meta description out
 * of raw HTML. PageInfo values are written as {title, heading, description}.
 */
#include "coach/page_info.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrune::coach {
namespace {

// Tag and attribute names match in any case, but title text may not contain a newline. Inner tags
// in a heading are removed with nothing put in their place. The description is found only when
// name comes before content, with either quote style. Results are trimmed, including Unicode
// spaces.
TEST(ExtractPageInfo, ReadsTheFirstTitleHeadingAndDescription) {
  const struct {
    std::string name;
    std::string html;
    PageInfo expected;
  } cases[] = {
      {"nothing", "", {"", "", ""}},
      {"plain page", "<html><body><p>hi</p></body></html>", {"", "", ""}},
      {"all three",
       "<title>Acme</title><meta name=\"description\" content=\"Best tools\"><h1>Grow</h1>",
       {"Acme", "Grow", "Best tools"}},
      {"capital title tag, blanks trimmed", "<TITLE>  Acme Shop \t</TiTlE>", {"Acme Shop", "", ""}},
      {"title split over two lines is not found", "<title>Acme\nShop</title>", {"", "", ""}},
      {"the first title wins", "<title>One</title><title>Two</title>", {"One", "", ""}},
      {"title of no-break spaces trims to nothing", "<title>\u00a0\u2003</title>", {"", "", ""}},
      {"h1 with attribute and inner tag",
       "<h1 class=\"hero\">Grow <em>fast</em></h1>",
       {"", "Grow fast", ""}},
      {"tags removed without a space", "<h1>A<br>B</h1>", {"", "AB", ""}},
      {"h1 attributes may span lines", "<h1\nclass=\"x\">Hi</h1>", {"", "Hi", ""}},
      {"first of two headings", "<h1>One</h1><h1>Two</h1>", {"", "One", ""}},
      {"single quotes and other attributes",
       "<meta data-x=\"1\" name='description' lang=\"en\" content='Short one' />",
       {"", "", "Short one"}},
      {"content before name is not found",
       "<meta content=\"Best tools\" name=\"description\">",
       {"", "", ""}},
      {"description trimmed",
       "<meta name=\"description\" content=\"  padded  \">",
       {"", "", "padded"}},
      {"capital meta", "<META NAME=\"DESCRIPTION\" CONTENT=\"Loud\">", {"", "", "Loud"}},
  };
  for (const auto& c : cases) EXPECT_EQ(extract_page_info(c.html), c.expected) << c.name;
}

TEST(ExtractPageInfo, InvalidUtf8ReadsAsReplacementCharacters) {
  // The lone byte 0xE9 is not valid UTF-8, so it becomes U+FFFD instead of being dropped or
  // failing the parse.
  const PageInfo info = extract_page_info("<title>caf\xE9</title>");
  EXPECT_EQ(info.title, "caf\uFFFD");
}

}  // namespace
}  // namespace kestrune::coach
