/*
 * Converts between "%Y-%m-%d" texts and day numbers. parse_day reads the parts with read_number
 * and expect_dash, checks the year range and then the day against its month, and counts days with
 * days_from_civil. format_day_number runs civil_from_days the other way and pads the parts.
 */
#include "core/day.hpp"

#include <fmt/format.h>

namespace kestrune::core {

namespace {

// Year range of the day texts we accept; keeps every day number far from overflow.
constexpr std::int64_t k_min_year = -262144;
constexpr std::int64_t k_max_year = 262143;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the previous year and a leap
  // day falls at the end of its year; the m > 2 test below and the (m <= 2) in civil_from_days
  // undo this.
  y -= m <= 2;
  // Floors the division for negative years: y = -1 gives (-1 - 399) / 400 = -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 * 146097 + 135080
  // - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static constexpr unsigned k_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : k_days[m - 1];
}

// Reads 1..max_digits decimal digits at `pos`; none when there is no digit.
std::optional<std::int64_t> read_number(std::string_view text, std::size_t& pos,
                                        std::size_t max_digits) {
  std::int64_t value = 0;
  std::size_t n = 0;
  while (pos < text.size() && n < max_digits && text[pos] >= '0' && text[pos] <= '9') {
    value = value * 10 + (text[pos] - '0');
    ++pos;
    ++n;
  }
  if (n == 0) return std::nullopt;
  return value;
}

bool expect_dash(std::string_view text, std::size_t& pos) {
  if (pos >= text.size() || text[pos] != '-') return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<std::int64_t> parse_day(std::string_view text) {
  std::size_t pos = 0;
  std::int64_t sign = 1;
  std::size_t year_digits = 4;
  // A signed year may have up to six digits, an unsigned one at most four, so "12345-01-01" reads
  // 1234 and then fails at the 5 where a dash must be.
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    sign = text[0] == '-' ? -1 : 1;
    year_digits = 6;
    ++pos;
  }
  const auto year = read_number(text, pos, year_digits);
  if (!year || !expect_dash(text, pos)) return std::nullopt;
  const auto month = read_number(text, pos, 2);
  if (!month || !expect_dash(text, pos)) return std::nullopt;
  const auto day = read_number(text, pos, 2);
  if (!day || pos != text.size()) return std::nullopt;

  const std::int64_t y = sign * *year;
  // The year is bounded before days_in_month runs, and the month before the cast, because m - 1
  // indexes the twelve-entry table.
  if (y < k_min_year || y > k_max_year) return std::nullopt;
  if (*month < 1 || *month > 12) return std::nullopt;
  const auto m = static_cast<unsigned>(*month);
  if (*day < 1 || *day > days_in_month(y, m)) return std::nullopt;
  return days_from_civil(y, m, static_cast<unsigned>(*day));
}

std::string format_day_number(std::int64_t day) {
  const Civil c = civil_from_days(day);
  if (c.year >= 0 && c.year <= 9999)
    return fmt::format("{:04}-{:02}-{:02}", c.year, c.month, c.day);
  // A year outside 0..9999 keeps its sign and at least four digits: 10000 gives "+10000-01-01",
  // and -1 gives "-0001-01-01".
  return fmt::format("{:+05}-{:02}-{:02}", c.year, c.month, c.day);
}

}  // namespace kestrune::core
