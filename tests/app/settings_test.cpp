// The program's settings: core's record plus each feature's record, from the environment.
#include "app/settings.hpp"

#include <gtest/gtest.h>

#include "dataforseo/config.hpp"
#include "support/env.hpp"

namespace kestrune::app {
namespace {

using testing::ScopedEnv;

// With no feature variables set, settings_from_env leaves both optional records empty.
TEST(AppSettings, EmptyEnvironmentHasNoFeatureRecords) {
  ScopedEnv env;
  const core::Settings s = settings_from_env();
  EXPECT_FALSE(s.dataforseo);
  EXPECT_FALSE(s.api_token);
}

TEST(DataForSeo, PairAndNumbers) {
  {
    ScopedEnv env;
    env.set("SEO_DATAFORSEO_LOGIN", "me");
    EXPECT_FALSE(settings_from_env().dataforseo);
  }
  // Values are trimmed, and a blank language falls back to "en". A location may carry one sign,
  // but "12x" and "--1" fall back to 2840. The keyword cap must be a non-negative number within
  // uint64. "18446744073709551615" is the largest accepted value, while one more, "-1", "abc" or a
  // bare "+" each give 500.
  struct {
    const char* location;
    const char* language;
    const char* max;
    std::int64_t want_location;
    const char* want_language;
    std::uint64_t want_max;
  } cases[] = {
      {nullptr, nullptr, nullptr, 2840, "en", 500},
      {" 2276 ", " de ", " +100 ", 2276, "de", 100},
      {"-5", "  ", "-1", -5, "en", 500},
      {"+7", "fr", "abc", 7, "fr", 500},
      {"12x", "fr", "18446744073709551615", 2840, "fr", 18446744073709551615ull},
      {"--1", "fr", "18446744073709551616", 2840, "fr", 500},
      {"+", "fr", "+", 2840, "fr", 500},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("SEO_DATAFORSEO_LOGIN", " me ");
    env.set("SEO_DATAFORSEO_PASSWORD", "pw");
    if (c.location) env.set("SEO_DATAFORSEO_LOCATION", c.location);
    if (c.language) env.set("SEO_DATAFORSEO_LANGUAGE", c.language);
    if (c.max) env.set("SEO_DATAFORSEO_MAX_KEYWORDS", c.max);
    const core::Settings settings = settings_from_env();
    const auto& d = settings.dataforseo;
    ASSERT_TRUE(d);
    EXPECT_EQ(d->login, "me");
    EXPECT_EQ(d->location_code, c.want_location) << (c.location ? c.location : "-");
    EXPECT_EQ(d->language_code, c.want_language);
    EXPECT_EQ(d->max_keywords, c.want_max) << (c.max ? c.max : "-");
    EXPECT_EQ(d->base_url, "");
  }
}

}  // namespace
}  // namespace kestrune::app
