// The provider requests against the fake (batches, encodings, headers, bodies), the reading of
// their answers, and keys that never reach an error text.
#include "authority/providers.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/open_state.hpp"
#include "authority/fake_providers.hpp"
#include "core/base64.hpp"
#include "core/text.hpp"
#include "support/errors.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::authority {
namespace {

using nlohmann::json;
using support::FakeRequest;
using support::FakeResponse;
using testing::FakeProviders;

// Renders an optional as its number, or "-" when empty, so entries compare as text. fmt's "{}"
// prints the shortest form, so 4.0 shows as "4".
std::string show(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "-"; }
std::string show(const std::optional<std::int64_t>& v) { return v ? std::to_string(*v) : "-"; }

// "domain score rank" of each entry.
std::vector<std::string> entries_of(const std::string& answer, OprReading reading) {
  std::vector<std::string> out;
  for (const auto& e : read_opr_answer(json::parse(answer), reading))
    out.push_back(e.domain + " " + show(e.score) + " " + show(e.rank));
  return out;
}

// Refresh takes a rank only when it is an exact integer in int64 range, either a JSON integer or
// integer text with an optional sign. Snapshot also takes fractions and truncates them toward zero
// (−1234.9 → −1234), clamps out-of-range values to the int64 limits and reads NaN as 0. Both modes
// read the score from a number or numeric text, "inf" included. Both refuse padded text, booleans,
// null and arrays.
TEST(OprAnswer, ReadsScoresAndRanksTheWayEachUserDoes) {
  struct {
    const char* entry;  // the members besides "domain"
    // The expected "score rank" text under Refresh and under Snapshot; a null snapshot means
    // Snapshot skips the entry.
    const char* refresh;
    const char* snapshot;
  } cases[] = {
      {R"("page_rank_decimal": 12.5, "rank": 12.5)", "12.5 -", "12.5 12"},
      {R"("page_rank_decimal": "3.25", "rank": "12.0")", "3.25 -", "3.25 12"},
      {R"("page_rank_decimal": 4, "rank": "+7")", "4 7", "4 7"},
      {R"("rank": "-3")", "- -3", "- -3"},
      {R"("rank": -5)", "- -5", "- -5"},
      {R"("rank": "12345")", "- 12345", "- 12345"},
      {R"("rank": 1234.9)", "- -", "- 1234"},
      {R"("rank": "1234.9")", "- -", "- 1234"},
      {R"("rank": -1234.9)", "- -", "- -1234"},
      {R"("rank": 1e3)", "- -", "- 1000"},
      {R"("rank": "nan")", "- -", "- 0"},
      {R"("rank": "NaN", "page_rank_decimal": "inf")", "inf -", "inf 0"},
      {R"("rank": 1e300)", "- -", "- 9223372036854775807"},
      {R"("rank": "-1e999")", "- -", "- -9223372036854775808"},
      {R"("rank": 9223372036854775807)", "- 9223372036854775807", "- 9223372036854775807"},
      {R"("rank": 9223372036854775808)", "- -", "- 9223372036854775807"},
      {R"("rank": 18446744073709551615)", "- -", "- 9223372036854775807"},
      {R"("rank": "9223372036854775808")", "- -", "- 9223372036854775807"},
      {R"("rank": -9223372036854775808)", "- -9223372036854775808", "- -9223372036854775808"},
      {R"("rank": "12 ", "page_rank_decimal": " 1")", "- -", "- -"},
      {R"("rank": true, "page_rank_decimal": true)", "- -", "- -"},
      {R"("rank": null, "page_rank_decimal": [1])", "- -", "- -"},
      {R"("page_rank_decimal": "x")", "- -", "- -"},
      // A 404 entry is written by the refresh, skipped by the snapshot.
      {R"("page_rank_decimal": 2, "rank": 5, "status_code": 404)", "2 5", nullptr},
      {R"("page_rank_decimal": 2, "status_code": "404")", "2 -", "2 -"},
      {R"("page_rank_decimal": 2, "status_code": 404.0)", "2 -", "2 -"},
  };
  // Each case becomes the only entry of a response for a.example; the doubled braces are fmt's
  // escape for literal ones.
  for (const auto& c : cases) {
    const std::string answer =
        fmt::format(R"({{"response": [{{"domain": "a.example", {}}}]}})", c.entry);
    const auto refresh = entries_of(answer, OprReading::Refresh);
    EXPECT_EQ(refresh, std::vector<std::string>{std::string("a.example ") + c.refresh}) << c.entry;
    const auto snapshot = entries_of(answer, OprReading::Snapshot);
    if (c.snapshot)
      EXPECT_EQ(snapshot, std::vector<std::string>{std::string("a.example ") + c.snapshot})
          << c.entry;
    else
      EXPECT_TRUE(snapshot.empty()) << c.entry;
  }
}

// A body without a "response" array yields nothing, whatever its shape. Inside the array, entries
// that are not objects, or whose domain is missing or not a string, are skipped, and each domain
// is kept exactly as written.
TEST(OprAnswer, OtherShapesGiveNoEntriesAndUnusableEntriesAreSkipped) {
  for (const char* answer :
       {"{}", R"({"response": null})", R"({"response": {}})", "[]", "null", R"("response")"}) {
    EXPECT_TRUE(entries_of(answer, OprReading::Refresh).empty()) << answer;
  }
  const auto entries = entries_of(
      R"({"response": [1, "b.example", {"domain": 5}, {"page_rank_decimal": 1},
                        {"domain": "WWW.A.example/"}, {"domain": "b.example", "rank": 1}]})",
      OprReading::Refresh);
  EXPECT_EQ(entries, (std::vector<std::string>{"WWW.A.example/ - -", "b.example - 1"}))
      << "the domain as written; normalising is the caller's";
}

// Ahrefs reads the nested domain_rating.domain_rating. Moz reads domain_authority from the first
// result only, so 31 wins over 90. Both accept a number or numeric text and give nullopt for other
// text, booleans, null and every other shape.
TEST(ProviderAnswers, AhrefsAndMozTakeNumbersAndNumericText) {
  struct {
    const char* answer;
    const char* value;
  } ahrefs[] = {
      {R"({"domain_rating": {"domain_rating": 71}})", "71"},
      {R"({"domain_rating": {"domain_rating": "55.5"}})", "55.5"},
      {R"({"domain_rating": {"domain_rating": null}})", "-"},
      {R"({"domain_rating": 71})", "-"},
      {R"({"domain_rating": {}})", "-"},
      {R"({"domain_rating": {"domain_rating": "high"}})", "-"},
      {"[]", "-"},
  };
  for (const auto& c : ahrefs)
    EXPECT_EQ(show(read_ahrefs_answer(json::parse(c.answer))), c.value) << c.answer;
  struct {
    const char* answer;
    const char* value;
  } moz[] = {
      {R"({"results": [{"domain_authority": 31}, {"domain_authority": 90}]})", "31"},
      {R"({"results": [{"domain_authority": "12.25"}]})", "12.25"},
      {R"({"results": []})", "-"},
      {R"({"results": [7]})", "-"},
      {R"({"results": {"domain_authority": 31}})", "-"},
      {R"({"results": [{"domain_authority": false}]})", "-"},
      {"{}", "-"},
  };
  for (const auto& c : moz)
    EXPECT_EQ(show(read_moz_answer(json::parse(c.answer))), c.value) << c.answer;
}

class ProvidersTest : public ::testing::Test {
 protected:
  // Each call opens a new app state over the same database file, using the fake's settings.
  core::AppState state() { return app::open_state(fake.settings(), dir.file("seo.sqlite")); }

  FakeProviders fake;
  testing::TempDir dir;
};

// 250 domains go out as 100, 100 and 50. Each request is a GET with no body and the key only in
// the "api-opr" header, and it carries the domains as repeated domains[] query pairs.
TEST_F(ProvidersTest, OpenPageRankGoesOutAHundredDomainsToARequestWithTheKeyInItsHeader) {
  std::vector<std::string> domains;
  // Zero-padded names make index 200, the first domain of the third batch, read "d200.example".
  for (int i = 0; i < 250; ++i) domains.push_back(fmt::format("d{:03}.example", i));
  const auto s = state();
  std::vector<std::size_t> sizes;
  // The callback runs once per batch with that batch's entries, so sizes holds one size per
  // request.
  for_each_opr_batch(s, domains, OprReading::Refresh,
                     [&](std::vector<OprEntry>&& entries) { sizes.push_back(entries.size()); });
  EXPECT_EQ(sizes, (std::vector<std::size_t>{100, 100, 50}));

  const auto requests = fake.server.requests_to(testing::k_opr_path);
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::string> sent;
  for (const auto& r : requests) {
    EXPECT_EQ(r.method, "GET");
    ASSERT_TRUE(r.header("api-opr"));
    EXPECT_EQ(*r.header("api-opr"), testing::k_opr_key);
    EXPECT_EQ(r.body, "");
    // opr_domains reads the domains back out of each request's query.
    for (auto& d : FakeProviders::opr_domains(r)) sent.push_back(d);
  }
  EXPECT_EQ(sent, domains) << "every domain once, in list order";
  EXPECT_TRUE(requests[2].query.starts_with(
      "domains%5B%5D=d200.example&domains%5B%5D=d201.example&domains%5B%5D=d202.example"))
      << "pairs joined by &, the brackets percent-encoded: " << requests[2].query;
  EXPECT_EQ(requests[0].query.find(testing::k_opr_key), std::string::npos);
}

// The request names the domain as target and gives today's date from the current time, with a
// Bearer header. The text "63.5" reads as 63.5, and an answer without a rating gives nullopt
// rather than an error.
TEST_F(ProvidersTest, AhrefsIsAskedWithABearerKeyAndTheDateOfTheDay) {
  fake.on_ahrefs([](const std::string& domain, const FakeRequest&) {
    return FakeResponse::json(domain == "a.example"
                                  ? R"({"domain_rating":{"domain_rating":"63.5"}})"
                                  : R"({"domain_rating":{}})");
  });
  const auto s = state();
  EXPECT_EQ(ahrefs_domain_rating(s, "a.example"), 63.5);
  EXPECT_EQ(ahrefs_domain_rating(s, "b.example"), std::nullopt);
  const auto requests = fake.server.requests_to(testing::k_ahrefs_path);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].query, "target=a.example&date=" + core::format_day(core::now_unix()));
  ASSERT_TRUE(requests[0].header("authorization"));
  EXPECT_EQ(*requests[0].header("authorization"), std::string("Bearer ") + testing::k_ahrefs_key);
}

// With the fake left at its default answer, the reading is 31. The request is a POST whose JSON
// body lists the one target, sent with a JSON content type and Basic credentials: the base64 of
// the id and the secret joined by a colon.
TEST_F(ProvidersTest, MozIsAskedWithBasicCredentialsAndAJsonBody) {
  const auto s = state();
  EXPECT_EQ(moz_domain_authority(s, "a.example"), 31.0);
  const auto requests = fake.server.requests_to(testing::k_moz_path);
  ASSERT_EQ(requests.size(), 1u);
  const auto& r = requests[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.body, R"({"targets":["a.example"]})");
  ASSERT_TRUE(r.header("content-type"));
  EXPECT_EQ(*r.header("content-type"), "application/json");
  ASSERT_TRUE(r.header("authorization"));
  EXPECT_EQ(
      *r.header("authorization"),
      "Basic " + core::base64_encode(std::string(testing::k_moz_id) + ":" + testing::k_moz_secret));
}

TEST_F(ProvidersTest, KeysEchoedByAProviderNeverReachTheErrorText) {
  // Each provider fails with the whole request in its body: once as an error status, once as a
  // 200 whose body is a JSON string left open (the parser's message quotes the string it read).
  for (const int status : {401, 200}) {
    // Under 401 the echo is the whole body; under 200 it follows {"echo": " with no closing quote
    // or brace.
    const auto answer = [status](const FakeRequest& r) {
      const std::string body = testing::echo(r);
      return FakeResponse(status, status == 200 ? R"({"echo": ")" + body : body);
    };
    fake.on_opr([&](const std::vector<std::string>&, const FakeRequest& r) { return answer(r); });
    fake.on_ahrefs([&](const std::string&, const FakeRequest& r) { return answer(r); });
    fake.on_moz([&](const std::string&, const FakeRequest& r) { return answer(r); });
    const auto s = state();
    const std::string domains[] = {"a.example"};
    const std::string texts[] = {
        support::app_error_of([&] { request_opr(s, domains, OprReading::Refresh); }).text(),
        support::app_error_of([&] { ahrefs_domain_rating(s, "a.example"); }).text(),
        support::app_error_of([&] { moz_domain_authority(s, "a.example"); }).text(),
    };
    // The Basic credential is built the same way as the Moz header, so its base64 form is searched
    // for alongside the raw id and secret.
    const std::string basic =
        core::base64_encode(std::string(testing::k_moz_id) + ":" + testing::k_moz_secret);
    for (const auto& text : texts) {
      // The prefix shows which failure was hit: the parse of the broken 200 body, or the 401
      // status.
      EXPECT_TRUE(
          text.starts_with(status == 200 ? "invalid JSON from upstream: " : "upstream 401: "))
          << text;
      for (const std::string secret : {testing::k_opr_key, testing::k_ahrefs_key, testing::k_moz_id,
                                       testing::k_moz_secret, basic.c_str()})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
      EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    }
  }
}

// With all three keys off, every call fails before sending anything. Open PageRank names the
// variable to set, Ahrefs and Moz fail as Invalid, and the server sees no request.
TEST_F(ProvidersTest, EachProviderNeedsItsKey) {
  // A separate temporary directory gives this state a database of its own.
  testing::TempDir other;
  const auto s = app::open_state(fake.settings(false, false, false), other.file("seo.sqlite"));
  const std::string domains[] = {"a.example"};
  EXPECT_EQ(support::app_error_of([&] { request_opr(s, domains, OprReading::Refresh); }).text(),
            "no Open PageRank key configured (SEO_OPENPAGERANK_KEY)");
  EXPECT_EQ(support::app_error_of([&] { ahrefs_domain_rating(s, "a.example"); }).kind(),
            core::AppError::Kind::Invalid);
  EXPECT_EQ(support::app_error_of([&] { moz_domain_authority(s, "a.example"); }).kind(),
            core::AppError::Kind::Invalid);
  EXPECT_EQ(fake.server.request_count(), 0u);
}

}  // namespace
}  // namespace kestrune::authority
