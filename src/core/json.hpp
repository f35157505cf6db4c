// The one way this program writes a JSON value as text, and the small rules every reader and
// writer of JSON values shares. Text from outside may hold invalid UTF-8; every dump replaces it
// with U+FFFD instead of throwing.
#pragma once

#include <cmath>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

// Compact text (no white space), or indented by `indent` spaces per level when `indent` >= 0.
std::string dump_json(const nlohmann::json& value, int indent = -1);
std::string dump_json(const nlohmann::ordered_json& value, int indent = -1);

// `value` as a JSON value of type `Json`, or JSON null when it is absent.
template <class Json = nlohmann::json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// `value` as a JSON number, or JSON null when it is absent, NaN or infinite.
template <class Json = nlohmann::json>
Json finite_or_null(const std::optional<double>& value) {
  return value && std::isfinite(*value) ? Json(*value) : Json(nullptr);
}

// A JSON number written as an integer that fits a signed 64-bit integer; none for anything else
// (7.0, 1e2, "7", true, and integers above the signed range).
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

// Parses `text` as one JSON value with only white space after it, refusing an object that holds a
// member twice at any depth (the JSON library alone would keep the last one). Throws
// std::runtime_error with the parser's message, or "duplicate field `{name}`".
nlohmann::json parse_json_unique(std::string_view text);

// A list of strings as a compact JSON array, and back: none unless `text` is a JSON array of
// strings. For the term lists stored as JSON text in database columns.
std::string string_list_to_json(const std::vector<std::string>& items);
std::optional<std::vector<std::string>> string_list_from_json(std::string_view text);

}  // namespace kestrune::core
