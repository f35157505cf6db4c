// Decimal integer parsers shared by every reader of numbers in text (request paths and queries,
// JSON numbers, stored stamps).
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

}  // namespace kestrune::core
