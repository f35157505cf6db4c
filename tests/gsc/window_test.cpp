/*
 * Checks window_ending, which turns a last day and a day count into a window plus the equally long
 * period just before it. Also checks data_window, which ends that window at a site's latest stored
 * day. Counts are clamped to the range 1 to 480, leap years follow the Gregorian rules, and any
 * text that is not a strict calendar day gives no window.
 */
#include "gsc/window.hpp"

#include <gtest/gtest.h>

#include "wins/gsc_fixture.hpp"

namespace kestrune::gsc {
namespace {

// The window starts days minus 1 before its end, so 28 days ending on the 31st start on the 4th.
// The previous period ends the day before the start and has the same length. A count of 0 reads as
// 1, and anything above 480 reads as 480.
TEST(WindowEnding, DaysAndPreviousPeriod) {
  struct {
    const char* end;
    std::uint32_t days;
    const char* start;
    const char* previous_start;
    const char* previous_end;
    std::uint32_t length;
  } cases[] = {
      {"2024-03-31", 28, "2024-03-04", "2024-02-05", "2024-03-03", 28},
      {"2024-03-31", 7, "2024-03-25", "2024-03-18", "2024-03-24", 7},
      {"2024-03-31", 1, "2024-03-31", "2024-03-30", "2024-03-30", 1},
      {"2024-03-31", 0, "2024-03-31", "2024-03-30", "2024-03-30", 1},
      {"2024-03-31", 480, "2022-12-08", "2021-08-15", "2022-12-07", 480},
      {"2024-03-31", 481, "2022-12-08", "2021-08-15", "2022-12-07", 480},
      {"2024-03-31", 4294967295u, "2022-12-08", "2021-08-15", "2022-12-07", 480},
      {"2025-01-01", 2, "2024-12-31", "2024-12-29", "2024-12-30", 2},
      {"2024-03-01", 2, "2024-02-29", "2024-02-27", "2024-02-28", 2},
      {"2023-03-01", 2, "2023-02-28", "2023-02-26", "2023-02-27", 2},
      {"2000-03-01", 1, "2000-03-01", "2000-02-29", "2000-02-29", 1},
      {"1900-03-01", 1, "1900-03-01", "1900-02-28", "1900-02-28", 1},
      // Short fields parse; the end stays as stored, the computed days are written in full.
      {"2024-3-5", 2, "2024-03-04", "2024-03-02", "2024-03-03", 2},
      {"0000-01-01", 1, "0000-01-01", "-0001-12-31", "-0001-12-31", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.end) + " days " + std::to_string(c.days));
    const auto w = window_ending(c.end, c.days);
    // ASSERT rather than EXPECT, because the fields are read through the optional next.
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(w->start, c.start);
    EXPECT_EQ(w->end, c.end);
    EXPECT_EQ(w->previous_start, c.previous_start);
    EXPECT_EQ(w->previous_end, c.previous_end);
    EXPECT_EQ(w->length, c.length);
  }
}

// Rejected: impossible days and months, other separators or no separators, surrounding spaces, a
// time part, five-digit years, and three-digit months.
TEST(WindowEnding, TextsThatAreNotDaysGiveNoWindow) {
  const char* cases[] = {
      "",
      "garbage",
      "2024-02-30",
      "2023-02-29",
      "2024-13-01",
      "2024-00-10",
      "2024-03-00",
      "20240331",
      "2024/03/31",
      "2024-03-31 ",
      " 2024-03-31",
      "2024-03-31T00:00:00",
      "12345-01-01",
      "2024-003-01",
      "2024-03-",
      "-",
  };
  for (const char* text : cases) EXPECT_FALSE(window_ending(text, 28).has_value()) << text;
}

TEST(DataWindow, EndsAtTheSitesLatestStoredDate) {
  wins::testing::GscDb db;
  const auto site = db.add_site("a.test");
  const auto other = db.add_site("b.test");
  const auto empty = db.add_site("c.test");
  db.add_rows(site, {{"2023-11-02", "q", "/p", 1, 1, 1.0}, {"2023-11-20", "q", "/p", 1, 1, 1.0}});
  db.add_rows(other, {{"2024-05-01", "q", "/p", 1, 1, 1.0}});

  // The end is the site's own latest day; the later row stored for the other site must not move
  // it.
  const auto w = data_window(db.pool(), site, 28);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->start, "2023-10-24");
  EXPECT_EQ(w->end, "2023-11-20");
  // A site without rows has no latest day, so it gets no window.
  EXPECT_FALSE(data_window(db.pool(), empty, 28).has_value());

  // The latest text decides, even when it is not a day: no window then.
  db.add_rows(site, {{"2023-12-xx", "q", "/p", 1, 1, 1.0}});
  EXPECT_FALSE(data_window(db.pool(), site, 28).has_value());
}

}  // namespace
}  // namespace kestrune::gsc
