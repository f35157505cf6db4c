#include "core/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "test_paths.hpp"

namespace kestrune::core {
namespace {

// Inputs of the conformance data this parser is known to get wrong, each with a one-line reason
// ({"input", "reason"}). Empty: every selected case passes.
struct KnownFailure {
  const char* input;
  const char* reason;
};
const std::vector<KnownFailure> k_known_failures = {};

std::string scheme_of(const nlohmann::json& value) {
  if (!value.is_string()) return {};
  const auto url = Url::parse(value.get<std::string>());
  return url ? std::string(url->scheme()) : std::string();
}

// Compares one parsed case with its expected parts; returns the first difference, "" if none.
std::string check_case(const nlohmann::json& c) {
  const std::string input = c["input"].get<std::string>();
  std::optional<Url> base;
  if (c["base"].is_string()) {
    base = Url::parse(c["base"].get<std::string>());
    if (!base) return c.value("failure", false) ? "" : "base did not parse";
  }
  const auto url = Url::parse(input, base ? &*base : nullptr);
  if (c.value("failure", false)) return url ? "parsed as " + url->href() : "";
  if (!url) return "failed to parse";
  const std::string port = url->port() ? std::to_string(*url->port()) : "";
  const std::pair<const char*, std::string> parts[] = {
      {"href", url->href()},
      {"protocol", url->protocol()},
      {"host", url->host()},
      {"hostname", std::string(url->hostname())},
      {"port", port},
      {"pathname", std::string(url->pathname())},
      {"search", std::string(url->search())},
      {"hash", std::string(url->hash())},
  };
  for (const auto& [key, got] : parts) {
    const std::string want = c[key].get<std::string>();
    if (got != want) return std::string(key) + ": got \"" + got + "\", want \"" + want + "\"";
  }
  return "";
}

TEST(UrlConformance, HttpAndFailureCasesOfTheSharedData) {
  std::ifstream file(std::string(KESTRUNE_TESTDATA_DIR) + "/urltestdata.json");
  ASSERT_TRUE(file) << "missing urltestdata.json";
  const auto data = nlohmann::json::parse(file);
  std::set<std::string> known;
  for (const auto& k : k_known_failures) known.insert(k.input);
  std::set<std::string> failed_known;
  std::size_t selected = 0;
  for (const auto& c : data) {
    if (!c.is_object()) continue;
    const bool failure = c.value("failure", false);
    const bool web = scheme_of(c["base"]) == "http" || scheme_of(c["base"]) == "https" ||
                     c.value("protocol", "") == "http:" || c.value("protocol", "") == "https:";
    if (!failure && !web) continue;
    ++selected;
    const std::string input = c["input"].get<std::string>();
    const std::string problem = check_case(c);
    if (problem.empty()) continue;
    if (known.count(input)) {
      failed_known.insert(input);
    } else {
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base " << c["base"].dump()
                    << ": " << problem;
    }
  }
  for (const auto& k : known) {
    EXPECT_TRUE(failed_known.count(k)) << "known failure now passes: " << k;
  }
  EXPECT_GT(selected, 0u) << "no case selected";
  EXPECT_LE(known.size() * 100, selected) << "more than 1% of the cases are known failures";
}

// `text` with bytes outside printable ASCII written as \\xNN, for failure messages.
std::string escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7f) {
      out += ch;
    } else {
      static constexpr char k_hex[] = "0123456789abcdef";
      out += {'\\', 'x', k_hex[c >> 4], k_hex[c & 15]};
    }
  }
  return out;
}

Url parse_ok(std::string_view input) {
  auto url = Url::parse(input);
  if (!url) throw std::runtime_error("did not parse: " + escaped(input));
  return *url;
}

TEST(UrlEdit, PushPathSegmentEncodesAndReplacesTrailingEmptySegment) {
  struct {
    const char* url;
    const char* segment;
    const char* expected;
  } cases[] = {
      {"https://api.example/v3/", "a b", "https://api.example/v3/a%20b"},
      {"https://api.example/v3", "sc-domain:x.com", "https://api.example/v3/sc-domain:x.com"},
      {"https://api.example/v3/", "https://x.com/?a=1#f",
       "https://api.example/v3/https:%2F%2Fx.com%2F%3Fa=1%23f"},
      {"https://api.example/v3/", "100%", "https://api.example/v3/100%25"},
      {"https://api.example/v3/", "a\\b", "https://api.example/v3/a%5Cb"},
      {"https://api.example/v3/", "caf\xc3\xa9", "https://api.example/v3/caf%C3%A9"},
      {"https://api.example/v3/", "", "https://api.example/v3/"},
      {"https://api.example", "x", "https://api.example/x"},
      {"https://api.example/a/?q=1#top", "b", "https://api.example/a/b?q=1#top"},
      {"foo://host", "x", "foo://host/x"},
      {"mailto:a@b.c", "x", "mailto:a@b.c"},  // an opaque path takes no segments
  };
  for (const auto& c : cases) {
    Url url = parse_ok(c.url);
    url.push_path_segment(c.segment);
    EXPECT_EQ(url.href(), c.expected) << c.url << " + " << c.segment;
    const auto again = Url::parse(url.href());
    ASSERT_TRUE(again) << c.url << " + " << c.segment;
    EXPECT_EQ(again->pathname(), url.pathname()) << c.url << " + " << c.segment;
  }
  Url url = parse_ok("https://api.example/a?q=1#top");
  url.push_path_segment("b");
  EXPECT_EQ(url.pathname(), "/a/b");
  EXPECT_EQ(url.query(), "q=1");
  EXPECT_EQ(url.fragment(), "top");
}

TEST(UrlEdit, SetQueryAndFragmentKeepTheOtherParts) {
  Url url = parse_ok("https://x.example/p?old#frag");
  url.set_query("a b'c");
  EXPECT_EQ(url.href(), "https://x.example/p?a%20b%27c#frag");
  EXPECT_EQ(url.fragment(), "frag");
  url.set_query(std::nullopt);
  EXPECT_EQ(url.href(), "https://x.example/p#frag");
  EXPECT_EQ(url.query(), std::nullopt);
  url.set_fragment("a b`#");
  EXPECT_EQ(url.href(), "https://x.example/p#a%20b%60#");
  url.set_fragment("");
  EXPECT_EQ(url.href(), "https://x.example/p#");
  EXPECT_EQ(url.hash(), "");
  EXPECT_EQ(url.fragment(), "");
  url.set_fragment(std::nullopt);
  url.set_query("");
  EXPECT_EQ(url.href(), "https://x.example/p?");
  EXPECT_EQ(url.search(), "");
  EXPECT_EQ(url.query(), "");
  url.set_fragment("\xff");
  EXPECT_EQ(url.href(), "https://x.example/p?#%EF%BF%BD");

  Url opaque = parse_ok("sc:x?y");
  opaque.set_query("it's");  // only special schemes escape "'"
  EXPECT_EQ(opaque.href(), "sc:x?it's");
}

TEST(UrlParse, InvalidUtf8IsReadAsReplacementCharacter) {
  struct {
    const char* input;
    const char* expected;  // nullptr: no URL
  } cases[] = {
      {"https://x.example/\xff", "https://x.example/%EF%BF%BD"},
      {"https://x.example/a\xc3?\xe2\x82#\xf0\x9f\x98",
       "https://x.example/a%EF%BF%BD?%EF%BF%BD#%EF%BF%BD"},
      {"https://x.example/\xed\xa0\x80", "https://x.example/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      {"https://u\xff:p\xfe@x.example/", "https://u%EF%BF%BD:p%EF%BF%BD@x.example/"},
      {"sc://h\xc0\xafst/", "sc://h%EF%BF%BD%EF%BF%BDst/"},  // overlong "/"
      {"sc:\x80", "sc:%EF%BF%BD"},
      {"https://ex\xff"
       "ample.com/",
       nullptr},
      {"https://ex%FFample.com/", nullptr},
      {"\xff", nullptr},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    if (c.expected == nullptr) {
      EXPECT_FALSE(url) << escaped(c.input);
    } else {
      ASSERT_TRUE(url) << c.expected;
      EXPECT_EQ(url->href(), c.expected);
    }
  }
}

TEST(UrlParse, PortsAndAbsentParts) {
  struct {
    const char* input;
    std::optional<std::uint16_t> port;
    std::uint16_t port_or_default;
    const char* host;
  } cases[] = {
      {"https://x.example/", std::nullopt, 443, "x.example"},
      {"https://x.example:443/", std::nullopt, 443, "x.example"},
      {"https://x.example:8443/", 8443, 8443, "x.example:8443"},
      {"http://x.example:0080/", std::nullopt, 80, "x.example"},
      {"ws://x.example/", std::nullopt, 80, "x.example"},
      {"wss://x.example:80/", 80, 80, "x.example:80"},
      {"ftp://x.example/", std::nullopt, 21, "x.example"},
      {"sc://x.example:80/", 80, 80, "x.example:80"},
      {"sc://x.example/", std::nullopt, 0, "x.example"},
  };
  for (const auto& c : cases) {
    const Url url = parse_ok(c.input);
    EXPECT_EQ(url.port(), c.port) << c.input;
    EXPECT_EQ(url.port_or_default(), c.port_or_default) << c.input;
    EXPECT_EQ(url.host(), c.host) << c.input;
  }
  EXPECT_FALSE(Url::parse("https://x.example:65536/"));

  const Url bare = parse_ok("https://x.example");
  EXPECT_EQ(bare.query(), std::nullopt);
  EXPECT_EQ(bare.fragment(), std::nullopt);
  EXPECT_EQ(bare.pathname(), "/");
  EXPECT_TRUE(bare.has_host());
  const Url file = parse_ok("file:///etc/hosts");
  EXPECT_TRUE(file.has_host());
  EXPECT_EQ(file.hostname(), "");
  const Url mail = parse_ok("mailto:a@b.c");
  EXPECT_FALSE(mail.has_host());
  EXPECT_TRUE(mail.has_opaque_path());
}

// Each component escapes its own set of characters; the shared data checks most of them only
// for schemes other than http and https.
TEST(UrlParse, EachComponentEscapesItsOwnSet) {
  struct {
    const char* input;
    const char* expected;
  } cases[] = {
      {"https://h/ !\"$%&'()*+,-./:;<=>@[]^_`{|}~",
       "https://h/%20!%22$%&'()*+,-./:;%3C=%3E@[]%5E_%60%7B|%7D~"},
      {"https://h/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "https://h/?%20!%22$%&%27()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {"sc://h/? !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "sc://h/?%20!%22$%&'()*+,-./:;%3C=%3E?@[\\]^_`{|}~"},
      {"https://h/# !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
       "https://h/#%20!%22#$%&'()*+,-./:;%3C=%3E?@[\\]^_%60{|}~"},
      {"https://joe: !\"$%&'()*+,-.:;<=>@[]^_`{|}~@h/",
       "https://joe:%20!%22$%&'()*+,-.%3A%3B%3C%3D%3E%40%5B%5D%5E_%60%7B%7C%7D~@h/"},
      {"sc:a\x01{b} c\x7f", "sc:a%01{b} c%7F"},
      {"sc://h\xc3\xa9%41/", "sc://h%C3%A9%41/"},
  };
  for (const auto& c : cases) {
    const auto url = Url::parse(c.input);
    ASSERT_TRUE(url) << escaped(c.input);
    EXPECT_EQ(url->href(), c.expected);
  }
}

// Whatever bytes come in, a URL that parses serializes to text that parses back to itself.
TEST(UrlParse, SerializationOfRandomInputsParsesBackUnchanged) {
  const char* const pieces[] = {"h",  "t",       "s",          ":",     "/",    "//",   "\\", ".",
                                "..", "%2e",     "?",          "#",     "@",    "[",    "]",  "::1",
                                "1",  "0x",      "%",          "%41",   "A",    "C|",   "C:", " ",
                                "\t", "\xff",    "\xc3",       "\xa9",  "xn--", "\x7f", "'",  "^",
                                "|",  "1.2.3.4", "4294967296", "file:", "sc:"};
  const Url bases[] = {parse_ok("http://example.com/a/b?c#d"), parse_ok("file:///C:/x/y"),
                       parse_ok("sc:opaque"), parse_ok("sc://h/p")};
  std::mt19937 rng(12345);
  for (int i = 0; i < 20000; ++i) {
    std::string input = rng() % 3 == 0 ? "http://" : "";
    const auto length = rng() % 12;
    for (unsigned k = 0; k < length; ++k) input += pieces[rng() % std::size(pieces)];
    const auto pick = rng() % 5;
    const auto url = Url::parse(input, pick < 4 ? &bases[pick] : nullptr);
    if (!url) continue;
    const auto again = Url::parse(url->href());
    ASSERT_TRUE(again) << url->href();
    EXPECT_EQ(again->href(), url->href());
  }
}

}  // namespace
}  // namespace kestrune::core
