// The log filter's directives and the event line format.
#include <gtest/gtest.h>

#include "core/log_filter.hpp"

namespace kestrune::core::log {
namespace {

// A target matches a directive when it equals it or continues after "::", so kestrunex does not
// match kestrune. The more specific matching directive sets the threshold, even when that is off.
// A bare level applies to every other target, and a bare target enables all its levels. Level
// names may be upper case, and an empty or blank value shows nothing.
TEST(LogFilter, DirectivesChooseByTheMostSpecificTarget) {
  struct Probe {
    Level level;
    const char* target;
    bool shown;
  };
  struct Case {
    const char* value;
    std::vector<Probe> probes;
  } cases[] = {
      {"kestrune=info",
       {{Level::Info, "kestrune", true},
        {Level::Warn, "kestrune::api", true},
        {Level::Debug, "kestrune", false},
        {Level::Error, "kestrunex", false},
        {Level::Error, "sqlite", false}}},
      {"warn,kestrune::api=trace",
       {{Level::Trace, "kestrune::api", true},
        {Level::Trace, "kestrune::api::inner", true},
        {Level::Info, "kestrune", false},
        {Level::Warn, "sqlite", true}}},
      {"kestrune=debug, kestrune::mentions=off",
       {{Level::Debug, "kestrune::api", true}, {Level::Error, "kestrune::mentions", false}}},
      {"sqlite", {{Level::Trace, "sqlite", true}, {Level::Error, "kestrune", false}}},
      {"KESTRUNE=WARN", {{Level::Warn, "KESTRUNE", true}, {Level::Info, "KESTRUNE", false}}},
      {"", {{Level::Error, "kestrune", false}, {Level::Error, "sqlite", false}}},
      {" , ", {{Level::Error, "kestrune", false}}},
  };
  for (const auto& c : cases) {
    const auto filter = Filter::parse(c.value);
    // Even an empty or blank value must parse; failure is kept for malformed directives.
    ASSERT_TRUE(filter) << c.value;
    for (const auto& p : c.probes) {
      EXPECT_EQ(filter->enabled(p.level, p.target), p.shown)
          << '"' << c.value << "\" " << p.target << " level " << static_cast<int>(p.level);
    }
  }
}

// Each of these makes parse fail for the whole string: an empty target or level, an unknown level
// name, an extra '=', a space inside a target, trailing colons or a bracketed span selector. The
// bad directive is not simply dropped.
TEST(LogFilter, AnyBadDirectiveRejectsTheWholeValue) {
  for (const char* value : {"kestrune=info,bad=loud", "=info", "kestrune=", "a=b=c", "kes trune",
                            "kestrune:=info", "kestrune::=info", "target[span]=info"}) {
    EXPECT_FALSE(Filter::parse(value)) << value;
  }
}

TEST(LogLine, FormatHoldsTimeLevelTargetMessageAndFields) {
  using namespace std::chrono;
  // The 250 microseconds in the time point come out as six fraction digits, .000250.
  const auto t =
      sys_days{year{2026} / 1 / 2} + hours{3} + minutes{4} + seconds{5} + microseconds{250};
  // The plain line holds the time, the level right-aligned to five characters, "target:", the
  // message, then key=value fields in the given order, and a newline. The final false turns colour
  // off.
  EXPECT_EQ(
      format_line(t, Level::Info, "kestrune", "kestrune listening",
                  {{"listen", "127.0.0.1:8091"}, {"db", "seo.sqlite"}, {"engines", "2"}}, false),
      "2026-01-02T03:04:05.000250Z  INFO kestrune: kestrune listening listen=127.0.0.1:8091 "
      "db=seo.sqlite engines=2\n");
  EXPECT_EQ(format_line(t, Level::Error, "sqlite", "two\nlines", {{"v", "a\rb\x01"}}, false),
            "2026-01-02T03:04:05.000250Z ERROR sqlite: two\\nlines v=a\\rb\\u{1}\n");
  // With colour on, the time and target are dimmed, the level is coloured and field keys are
  // styled. Each part is wrapped in ANSI escape codes that end in a reset.
  const std::string coloured = format_line(t, Level::Warn, "kestrune", "m", {{"k", "v"}}, true);
  EXPECT_EQ(
      coloured,
      "\x1b[2m2026-01-02T03:04:05.000250Z\x1b[0m \x1b[33m WARN\x1b[0m \x1b[2mkestrune:\x1b[0m m "
      "\x1b[3mk\x1b[0m=v\n");
}

}  // namespace
}  // namespace kestrune::core::log
