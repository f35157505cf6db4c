// The submission profile routes over loopback: the default profile, saving with texts clipped and
// URLs normalised, the body forms the reader takes and refuses, and the whole-profile replace.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "db/kv.hpp"
#include "db/pool.hpp"
#include "support/test_server.hpp"

namespace kestrune::api {
namespace {

using nlohmann::ordered_json;
using testing::TestServer;

// The 21 profile fields in the order the answer and the stored text use. An array body is read by
// position in this order, so ["Acme","","Fast"] fills name, url and tagline, and a 22-member array
// has one member too many.
const char* const k_fields[] = {"name",
                                "url",
                                "tagline",
                                "description_short",
                                "description_medium",
                                "description_long",
                                "categories",
                                "keywords",
                                "pricing",
                                "email",
                                "phone",
                                "address",
                                "country",
                                "founded",
                                "founder",
                                "logo_url",
                                "screenshot_url",
                                "twitter",
                                "linkedin",
                                "github",
                                "notes"};

// The compact profile answer: all 21 fields in their order, empty unless given.
std::string profile_text(const std::map<std::string, std::string>& set = {}) {
  // ordered_json keeps insertion order, so the dump follows k_fields. A plain nlohmann::json would
  // sort the keys alphabetically and no longer match the route's text byte for byte.
  ordered_json out = ordered_json::object();
  for (const char* f : k_fields) {
    auto it = set.find(f);
    // Fields missing from `set` come out as "". Keys in `set` that are not fields are never looked
    // up, so they are dropped.
    out[f] = it == set.end() ? "" : it->second;
  }
  return out.dump();
}

// Builds `n` copies of `unit`. With `n` of zero or less the result is empty. Limits are in
// characters, so a multi-byte unit such as é makes n characters but 2n bytes.
std::string repeat(const std::string& unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

class ProfileRoutesTest : public ::testing::Test {
 protected:
  // Site 7 with domain example.com gives the routes a site to resolve, and its profile lives under
  // the key "profile:7". Any other domain has no row and is answered 404.
  ProfileRoutesTest() {
    auto conn = server.state().db->acquire();
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (7, 'example.com', 0)");
  }
  // nullopt while no profile has been written for site 7.
  std::optional<std::string> stored() { return db::kv_get(*server.state().db, "profile:7"); }
  testing::HttpResponse patch(const std::string& body) {
    return server.json("PATCH", "/api/sites/example.com/profile", body);
  }
  testing::HttpResponse get() { return server.request("GET", "/api/sites/example.com/profile"); }

  TestServer server;
};

TEST_F(ProfileRoutesTest, AnswersTheDefaultWhileNoReadableProfileIsStored) {
  const std::string fallback = profile_text({{"url", "https://example.com/"}});
  auto r = get();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, fallback);
  // A GET only reads the profile, so the key stays absent.
  EXPECT_FALSE(stored()) << "the default is not written back";

  // Texts that do not decode as a profile give the default and stay as they are.
  for (const std::string& bad : std::vector<std::string>{
           "{not json", R"({"name":1})", R"({"name":"a","name":"b"})", R"({"name":null})", "\"x\"",
           R"({"name":"a"} x)", profile_text().substr(1)}) {
    // In turn: not JSON, a number for a text, a duplicate key, null for a text, a bare string,
    // trailing text after the object, and a full profile without its opening brace.
    db::kv_set(*server.state().db, "profile:7", bad);
    r = get();
    EXPECT_EQ(r.status, 200) << bad;
    EXPECT_EQ(r.body, fallback) << bad;
    // The unreadable text is neither deleted nor overwritten by the default.
    EXPECT_EQ(stored(), bad);
  }

  // A readable text is answered as stored, without the save rules, whatever form it has.
  db::kv_set(*server.state().db, "profile:7", R"( {"other":1,"name":"  Acme  ","url":"x"} )");
  // The unknown key is dropped, while the blanks and the URL "x" stay as stored, because trimming
  // and URL checks run only on save.
  EXPECT_EQ(get().body, profile_text({{"name", "  Acme  "}, {"url", "x"}}));
  db::kv_set(*server.state().db, "profile:7", R"(["Acme","","Fast"])");
  // The stored array maps by position: "" is the url, and the fields after tagline are absent, so
  // they come out empty.
  EXPECT_EQ(get().body, profile_text({{"name", "Acme"}, {"tagline", "Fast"}}));

  EXPECT_EQ(server.request("GET", "/api/sites/nowhere.org/profile").body,
            R"({"error":"site not found"})");
  EXPECT_EQ(server.request("GET", "/api/sites/nowhere.org/profile").status, 404);
  // The same path is answered 401 when the two trailing request arguments are given empty.
  EXPECT_EQ(server.request("GET", "/api/sites/example.com/profile", {}, {}).status, 401);
}

TEST_F(ProfileRoutesTest, ReplacesTheWholeProfile) {
  std::map<std::string, std::string> full;
  for (const char* f : k_fields)
    full[f] = std::string(f).ends_with("url") || std::string(f) == "twitter" ||
                      std::string(f) == "linkedin" || std::string(f) == "github"
                  ? "https://example.com/" + std::string(f)
                  : std::string(f) + " text";
  ordered_json body = ordered_json::object();
  // std::map iterates alphabetically, so "address" comes first. The answer must still follow
  // k_fields.
  for (const auto& [k, v] : full) body[k] = v;  // alphabetical, not the field order
  auto r = patch(body.dump());
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, profile_text(full)) << "the answer follows the field order";
  EXPECT_EQ(stored(), profile_text(full));

  // Only `name`, with blanks and an unknown key: the rest is cleared, the unknown key dropped.
  r = patch(R"({"name":"  Acme Tools  ","website":"https://acme.example/"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, profile_text({{"name", "Acme Tools"}}));
  EXPECT_EQ(stored(), profile_text({{"name", "Acme Tools"}}));
  EXPECT_EQ(get().body, profile_text({{"name", "Acme Tools"}})) << "no default url any more";
}

TEST_F(ProfileRoutesTest, ClipsTextsToTheirLimitsInCharacters) {
  // 120 é is 240 bytes but 120 characters, so it is kept whole. 125 é is clipped to 120
  // characters, not to a byte count.
  const std::string e_acute = "\xC3\xA9";         // é, two bytes
  // The founded case trims U+3000 as white space, just like the tab and newline inside it.
  const std::string ideo_space = "\xE3\x80\x80";  // U+3000, white space
  const struct {
    const char* field;
    std::string sent;
    std::string kept;
  } cases[] = {
      {"name", repeat("n", 130), repeat("n", 120)},
      {"name", repeat("n", 121), repeat("n", 120)},
      {"name", "   " + repeat("n", 120), repeat("n", 120)},
      {"name", repeat(e_acute, 120), repeat(e_acute, 120)},
      {"name", repeat(e_acute, 125), repeat(e_acute, 120)},
      {"tagline", repeat("t", 201), repeat("t", 200)},
      {"description_short", repeat("s", 161), repeat("s", 160)},
      {"description_medium", repeat("m", 501), repeat("m", 500)},
      {"description_long", repeat("l", 5000), repeat("l", 3000)},
      {"categories", repeat("c", 301), repeat("c", 300)},
      {"keywords", repeat("k", 301), repeat("k", 300)},
      {"pricing", repeat("p", 301), repeat("p", 300)},
      {"email", repeat("e", 201), repeat("e", 200)},
      {"phone", repeat("9", 51), repeat("9", 50)},
      {"address", repeat("a", 301), repeat("a", 300)},
      {"country", repeat("c", 81), repeat("c", 80)},
      {"founded", ideo_space + "\t2019 \n" + ideo_space, "2019"},
      {"founded", repeat("1", 21), repeat("1", 20)},
      {"founder", repeat("f", 121), repeat("f", 120)},
      {"notes", repeat("x", 2500), repeat("x", 2000)},
      {"notes", "not an e-mail, not checked", "not an e-mail, not checked"},
      {"email", "not an e-mail", "not an e-mail"},
      {"notes", " \t\n ", ""},
  };
  // Each case sends a single field. The PATCH clears all the others, so the expected profile holds
  // only that field.
  for (const auto& c : cases) {
    ordered_json body = {{c.field, c.sent}};
    const auto r = patch(body.dump());
    EXPECT_EQ(r.status, 200) << c.field;
    EXPECT_EQ(r.body, profile_text({{c.field, c.kept}})) << c.field << " " << c.sent;
    EXPECT_EQ(stored(), profile_text({{c.field, c.kept}})) << c.field;
  }
}

TEST_F(ProfileRoutesTest, NormalisesOrRefusesEachUrlField) {
  // Re-saved before each case, so a refused PATCH can be seen to leave "Kept" in place instead of
  // "New".
  const std::string before = R"({"name":"Kept"})";
  const struct {
    std::string sent;
    int status;
    std::string result;  // the stored value, or the error text
  } cases[] = {
      {"  HTTPS://EXAMPLE.COM  ", 200, "https://example.com/"},
      {"http://Example.com:80", 200, "http://example.com/"},
      {"https://example.com:8443/a?b#c", 200, "https://example.com:8443/a?b#c"},
      {"   ", 200, ""},
      {"", 200, ""},
      {"example.com", 422, "invalid URL: example.com"},
      {"  @acme  ", 422, "invalid URL: @acme"},
      {"ftp://example.com/logo.png", 422, "not an http(s) URL: ftp://example.com/logo.png"},
      {"mailto:me@example.com", 422, "not an http(s) URL: mailto:me@example.com"},
      {"https://example.com/" + repeat("a", 1990), 422,
       "not an http(s) URL: https://example.com/" + repeat("a", 1990)},
  };
  // The six URL fields share the same rules and messages.
  for (const char* f : {"url", "logo_url", "screenshot_url", "twitter", "linkedin", "github"}) {
    for (const auto& c : cases) {
      ASSERT_EQ(patch(before).status, 200);
      ordered_json body = {{"name", "New"}, {f, c.sent}};
      const auto r = patch(body.dump());
      EXPECT_EQ(r.status, c.status) << f << " " << c.sent;
      if (c.status == 200) {
        EXPECT_EQ(r.body, profile_text({{"name", "New"}, {f, c.result}})) << f;
        EXPECT_EQ(stored(), r.body) << f;
      } else {
        EXPECT_EQ(r.body, ordered_json({{"error", c.result}}).dump()) << f;
        // A 422 stores nothing, so even the name "New" from the same body is lost.
        EXPECT_EQ(stored(), profile_text({{"name", "Kept"}})) << "nothing stored on " << f;
      }
    }
  }
  // The first bad URL field in field order gives the message.
  auto r = patch(R"({"github":"ftp://g.example/","url":"bad url","twitter":"@x"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.body, R"({"error":"invalid URL: bad url"})");
  r = patch(R"({"github":"ftp://g.example/","twitter":"@x"})");
  EXPECT_EQ(r.body, R"({"error":"invalid URL: @x"})");
}

TEST_F(ProfileRoutesTest, ReadsTheBodyAsAnObjectOrAnArrayAndRefusesOtherShapes) {
  // The array form: by position, missing trailing members empty, the same save rules.
  auto r = patch(R"(["  Acme  "," HTTPS://ACME.Example ","Fast"])");
  EXPECT_EQ(r.status, 200) << r.body;
  const std::string acme =
      profile_text({{"name", "Acme"}, {"url", "https://acme.example/"}, {"tagline", "Fast"}});
  EXPECT_EQ(r.body, acme);
  EXPECT_EQ(stored(), acme);

  // Shape refusals are 422 with this prefix. A text that is not JSON at all, such as "{", is 400
  // and its text is not checked here.
  const std::string prefix = "Failed to deserialize the JSON body into the target type: ";
  const struct {
    std::string body;
    int status;
    std::string answer;
  } refused[] = {
      {R"({"name":"a","name":"b"})", 422, prefix + "duplicate field `name` at line 1 column 18"},
      {R"({"phone":5})", 422,
       prefix + "phone: invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"notes":null})", 422,
       prefix + "notes: invalid type: null, expected a string at line 1 column 13"},
      {R"(["a",1])", 422,
       prefix + "[1]: invalid type: integer `1`, expected a string at line 1 column 6"},
      {R"("Acme")", 422,
       prefix + "invalid type: string \"Acme\", expected struct Profile at line 1 column 6"},
      {"7", 422, prefix + "invalid type: integer `7`, expected struct Profile at line 1 column 1"},
      {"null", 422, prefix + "invalid type: null, expected struct Profile at line 1 column 4"},
      {"{", 400, ""},
  };
  for (const auto& c : refused) {
    r = patch(c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer) << c.body;
    }
    // Body refusals come before the site lookup.
    EXPECT_EQ(server.json("PATCH", "/api/sites/nowhere.org/profile", c.body).status, c.status);
  }
  // An array longer than the record is refused too.
  ordered_json long_array = ordered_json::array();
  for (int i = 0; i < 22; ++i) long_array.push_back("x");
  // Only "at least 400" is asserted for 22 members, one more than the 21 fields.
  EXPECT_GE(patch(long_array.dump()).status, 400);

  // server.request sends the same JSON without the JSON helper, and the refusal is 415.
  r = server.request("PATCH", "/api/sites/example.com/profile", R"({"name":"x"})");
  EXPECT_EQ(r.status, 415);
  // `acme` has been stored since the array PATCH at the start. Every refusal since then left it as
  // it was.
  EXPECT_EQ(stored(), acme) << "no refused body changed the profile";

  r = server.json("PATCH", "/api/sites/nowhere.org/profile", R"({"name":"x"})");
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"site not found"})");
  // A 404 writes nothing under any other site key.
  EXPECT_FALSE(db::kv_get(*server.state().db, "profile:8"));
}

}  // namespace
}  // namespace kestrune::api
