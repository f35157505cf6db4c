// The request readers' exact refusal texts: every later route relies on them.
#include "api/readers.hpp"

#include <gtest/gtest.h>

#include "api/report_query.hpp"

namespace kestrune::api {
namespace {

// One required text field. A body without "domain" is refused with "missing field".
struct NewSite {
  std::string domain;
};
// The name "NewSite" is the one quoted in refusals such as "expected struct NewSite".
const RecordSpec k_new_site = record<NewSite>("NewSite", {field("domain", &NewSite::domain)});

struct Update {
  // Optional members accept both absence and null.
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> terms;
  // count is not optional: null is refused. Only defaulted() lets it be absent, in which case it
  // keeps this 7.
  std::uint32_t count = 7;
  std::optional<bool> fetch;
};
// The field order here is the array position order, so ["n", null, 3, false] sets name, terms,
// count and fetch.
const RecordSpec k_update = record<Update>(
    "Update", {field("name", &Update::name), field("terms", &Update::terms),
               defaulted(field("count", &Update::count)), field("fetch", &Update::fetch)});

// An empty content_type adds no header at all, which gives the missing-header 415 case.
Request json_request(std::string body, std::string content_type = "application/json") {
  Request r;
  r.method = "POST";
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.emplace_back("Content-Type", content_type);
  return r;
}

// "" when the body is accepted, otherwise "{status} {text}".
template <class R>
std::string outcome(const Request& request, const RecordSpec<R>& spec, R* out = nullptr) {
  try {
    R value = read_json<R>(request, spec);
    if (out) *out = value;
    return "";
  } catch (const Rejection& r) {
    return std::to_string(r.status) + " " + r.what();
  }
}

// A reader used with the description of another record type does not compile.
template <class R, class Spec>
concept ReadsJson = requires(const Request& request, const Spec& spec) {
  read_json<R>(request, spec);
};
template <class R, class Spec>
concept ReadsQuery = requires(const Request& request, const Spec& spec) {
  read_query<R>(request, spec);
};
static_assert(ReadsJson<NewSite, RecordSpec<NewSite>>);
static_assert(!ReadsJson<NewSite, RecordSpec<Update>>);
static_assert(!ReadsJson<Update, RecordSpec<NewSite>>);
static_assert(ReadsQuery<Update, RecordSpec<Update>>);
static_assert(!ReadsQuery<Update, RecordSpec<NewSite>>);

// Malformed JSON is refused with 400.
constexpr const char* k_syntax = "400 Failed to parse the request body as JSON: ";
// Well-formed JSON of the wrong shape is refused with 422.
constexpr const char* k_shape = "422 Failed to deserialize the JSON body into the target type: ";

TEST(JsonBodyReader, RefusesNewSiteBodiesWithExactTexts) {
  struct {
    const char* body;
    std::string expected;
  } cases[] = {
      {R"({"domain":"a.com"})", ""},
      {R"({"domain":"a.com","other":[1,{"x":null}]})", ""},
      {R"(["a.com"])", ""},
      {" \n{\"domain\" : \"a.com\"}\n ", ""},
      {"", std::string(k_syntax) + "EOF while parsing a value at line 1 column 0"},
      {R"({"domain":)", std::string(k_syntax) + "EOF while parsing a value at line 1 column 10"},
      {R"({} x)", std::string(k_syntax) + "trailing characters at line 1 column 4"},
      {R"({"domain":"a",})", std::string(k_syntax) + "trailing comma at line 1 column 15"},
      {R"({domain:1})", std::string(k_syntax) + "key must be a string at line 1 column 2"},
      {"{\n\"domain\" 1}", std::string(k_syntax) + "expected `:` at line 2 column 10"},
      {R"({"domain":tru})", std::string(k_syntax) + "expected ident at line 1 column 14"},
      {R"({"domain":01})", std::string(k_syntax) + "invalid number at line 1 column 12"},
      {"{\"domain\":\"a\x01\"}",
       std::string(k_syntax) +
           "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 13"},
      {R"(["a","b"])", std::string(k_syntax) + "trailing characters at line 1 column 6"},
      {R"({})", std::string(k_shape) + "missing field `domain` at line 1 column 2"},
      {R"({"domain":5})",
       std::string(k_shape) +
           "domain: invalid type: integer `5`, expected a string at line 1 column 11"},
      {R"({"domain":null})",
       std::string(k_shape) + "domain: invalid type: null, expected a string at line 1 column 14"},
      {R"({"domain":["a"]})",
       std::string(k_shape) +
           "domain: invalid type: sequence, expected a string at line 1 column 10"},
      {R"({"domain":"a","domain":"b"})",
       std::string(k_shape) + "duplicate field `domain` at line 1 column 22"},
      {R"([])", std::string(k_shape) +
                    "invalid length 0, expected struct NewSite with 1 element at line 1 column 2"},
      {R"("a.com")",
       std::string(k_shape) +
           "invalid type: string \"a.com\", expected struct NewSite at line 1 column 7"},
      {R"(null)",
       std::string(k_shape) + "invalid type: null, expected struct NewSite at line 1 column 4"},
      {R"(-1.5)",
       std::string(k_shape) +
           "invalid type: floating point `-1.5`, expected struct NewSite at line 1 column 4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<NewSite>(json_request(c.body), k_new_site), c.expected) << c.body;
  }
}

TEST(JsonBodyReader, ReadsOptionalListAndDefaultedMembers) {
  struct {
    const char* body;
    std::string expected;
  } cases[] = {
      {R"({"name":null,"terms":null})", ""},
      {R"({"terms":[1]})",
       std::string(k_shape) +
           "terms[0]: invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"terms":"x"})",
       std::string(k_shape) +
           "terms: invalid type: string \"x\", expected a sequence at line 1 column 12"},
      {R"({"count":-1})",
       std::string(k_shape) +
           "count: invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"count":4294967296})",
       std::string(k_shape) +
           "count: invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"count":null})",
       std::string(k_shape) + "count: invalid type: null, expected u32 at line 1 column 13"},
      {R"({"fetch":"yes"})",
       std::string(k_shape) +
           "fetch: invalid type: string \"yes\", expected a boolean at line 1 column 14"},
      {R"(["n"])",
       std::string(k_shape) +
           "invalid length 1, expected struct Update with 4 elements at line 1 column 5"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(outcome<Update>(json_request(c.body), k_update), c.expected) << c.body;
  }

  Update value;
  ASSERT_EQ(outcome(json_request(R"({"name":"n","terms":["a","\u00e9\ud83d\ude00"],"fetch":true})"),
                    k_update, &value),
            "");
  EXPECT_EQ(value.name, "n");
  EXPECT_EQ(value.terms, (std::vector<std::string>{"a", "\xC3\xA9\xF0\x9F\x98\x80"}));
  EXPECT_EQ(value.count, 7u);  // absent: kept
  EXPECT_EQ(value.fetch, true);
  // Reading again into the same `value` replaces every member: the null at position 1 leaves terms
  // empty.
  ASSERT_EQ(outcome(json_request(R"(["n", null, 3, false])"), k_update, &value), "");
  EXPECT_EQ(value.count, 3u);
  EXPECT_FALSE(value.terms.has_value());
}

// Judging by the order of these cases, the media type is checked first: case does not matter,
// parameters are allowed, and a +json suffix counts, but "jsonx" does not.
TEST(JsonBodyReader, ChecksContentTypeBeforeTheBody) {
  struct {
    const char* content_type;
    BodyState state;
    std::string expected;
  } cases[] = {
      {"application/json", BodyState::Complete, ""},
      {"Application/JSON; charset=utf-8", BodyState::Complete, ""},
      {"application/problem+json", BodyState::Complete, ""},
      {"", BodyState::Complete, "415 Expected request with `Content-Type: application/json`"},
      {"text/plain", BodyState::Complete,
       "415 Expected request with `Content-Type: application/json`"},
      {"application/jsonx", BodyState::Complete,
       "415 Expected request with `Content-Type: application/json`"},
      {"text/plain", BodyState::TooLarge,
       "415 Expected request with `Content-Type: application/json`"},
      {"application/json", BodyState::TooLarge,
       "413 Failed to buffer the request body: length limit exceeded"},
      {"application/json", BodyState::Failed, "400 Failed to buffer the request body: bad chunk"},
  };
  for (const auto& c : cases) {
    auto request = json_request(R"({"domain":"a.com"})", c.content_type);
    request.body_state = c.state;
    request.body_error = "bad chunk";
    EXPECT_EQ(outcome<NewSite>(request, k_new_site), c.expected) << c.content_type;
  }
}

// 100000 nested arrays are refused at column 128, so reading stops at that depth instead of
// descending 100000 levels.
TEST(JsonBodyReader, RefusesDeepNestingWithoutExhaustingTheStack) {
  std::string deep(100'000, '[');
  auto result = outcome<NewSite>(json_request(deep), k_new_site);
  EXPECT_EQ(result, std::string(k_syntax) + "recursion limit exceeded at line 1 column 128");
}

TEST(ReportQueryReader, ParsesOrRefusesWithExactTexts) {
  struct {
    const char* query;
    std::string expected;  // "min_impressions/limit/days" with "-" for absent, or the refusal
  } cases[] = {
      {"", "-/-/-"},
      {"limit=-1&days=0&min_impressions=%2B5", "5/-1/0"},
      {"other=x&limit=%35&&days=4294967295", "-/5/4294967295"},
      {"min_impressions=-9223372036854775808", "-9223372036854775808/-/-"},
      {"limit=abc", "invalid digit found in string"},
      {"days=-1", "invalid digit found in string"},
      {"limit=+", "invalid digit found in string"},
      {"limit=1+", "invalid digit found in string"},
      {"days=", "cannot parse integer from empty string"},
      {"days", "cannot parse integer from empty string"},
      {"days=4294967296", "number too large to fit in target type"},
      {"limit=9223372036854775808", "number too large to fit in target type"},
      {"min_impressions=-9223372036854775809", "number too small to fit in target type"},
      {"days=1&days=2", "duplicate field `days`"},
      {"days=abc&days=2", "duplicate field `days`"},
  };
  // Absent values print as "-", so absence and 0 stay distinct.
  auto show = [](const auto& v) { return v ? std::to_string(*v) : std::string("-"); };
  for (const auto& c : cases) {
    Request request;
    request.query = c.query;
    std::string got;
    try {
      auto q = read_report_query(request);
      got = show(q.min_impressions) + "/" + show(q.limit) + "/" + show(q.days);
    } catch (const Rejection& r) {
      // Every query refusal is 400 with the same prefix, which is stripped so only the parser's
      // text is compared.
      EXPECT_EQ(r.status, 400u) << c.query;
      std::string text = r.what();
      std::string prefix = "Failed to deserialize query string: ";
      EXPECT_EQ(text.substr(0, prefix.size()), prefix) << c.query;
      got = text.substr(prefix.size());
    }
    EXPECT_EQ(got, c.expected) << c.query;
  }
}

TEST(QueryReader, RequiredTextFieldAndFormDecoding) {
  struct PageQuery {
    std::string url;
    std::optional<std::uint32_t> days;
  };
  const RecordSpec spec = record<PageQuery>(
      "PageQuery", {field("url", &PageQuery::url), field("days", &PageQuery::days)});
  Request request;
  // %3A and %2F decode to ":" and "/", and "+" becomes a space.
  request.query = "url=https%3A%2F%2Fa.com%2Fx+y&days=3";
  auto q = read_query<PageQuery>(request, spec);
  EXPECT_EQ(q.url, "https://a.com/x y");
  EXPECT_EQ(q.days, 3u);
  // days is optional, but url is a plain string, so leaving it out is refused.
  request.query = "days=3";
  try {
    read_query<PageQuery>(request, spec);
    ADD_FAILURE() << "missing url accepted";
  } catch (const Rejection& r) {
    EXPECT_STREQ(r.what(), "Failed to deserialize query string: missing field `url`");
  }
}

}  // namespace
}  // namespace kestrune::api
