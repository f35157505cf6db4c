// Calendar days as text ("%Y-%m-%d") and as day numbers (days since 1970-01-01).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// Days since 1970-01-01 of a "%Y-%m-%d" text, or none when it is not a valid calendar day. The
// month and day may have one digit; a year has 1 to 4 digits, or a sign and up to 6 digits.
std::optional<std::int64_t> parse_day(std::string_view text);
// "%Y-%m-%d" of a day number: a four-digit year (a signed one outside 0..9999), two-digit month
// and day.
std::string format_day_number(std::int64_t day);

}  // namespace kestrune::core
