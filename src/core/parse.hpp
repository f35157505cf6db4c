// Decimal number parsers shared by every reader of numbers in text (request paths and queries,
// JSON numbers, stored stamps, numbers that outside services send as text).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::core {

// Parses a decimal integer: an optional "+" (or "-" when the target is signed), then digits and
// nothing else. On failure gives none and sets `error` to "cannot parse integer from empty
// string", "invalid digit found in string", "number too large to fit in target type" or "number
// too small to fit in target type".
std::optional<std::int64_t> parse_i64(std::string_view text, std::string& error);
std::optional<std::uint64_t> parse_u64(std::string_view text, std::string& error);
std::optional<std::uint32_t> parse_u32(std::string_view text, std::string& error);

// Parses a decimal floating-point number: an optional "+" or "-", then digits with an optional
// "." and fraction (at least one digit in all) and an optional exponent ("e" or "E", an optional
// sign, digits); or "inf", "infinity" or "nan" in any case. Nothing else, no white space. A
// magnitude beyond the double range gives an infinity, one below it a zero (of the text's sign).
// None when the text has another form.
std::optional<double> parse_f64(std::string_view text);

}  // namespace kestrune::core
