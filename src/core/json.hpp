// The one way this program writes a JSON value as text. Text from outside may hold invalid UTF-8;
// every dump replaces it with U+FFFD instead of throwing.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::core {

// Compact text (no white space), or indented by `indent` spaces per level when `indent` >= 0.
std::string dump_json(const nlohmann::json& value, int indent = -1);
std::string dump_json(const nlohmann::ordered_json& value, int indent = -1);

// Parses `text` as one JSON value with only white space after it, refusing an object that holds a
// member twice at any depth (the JSON library alone would keep the last one). Throws
// std::runtime_error with the parser's message, or "duplicate field `{name}`".
nlohmann::json parse_json_unique(std::string_view text);

// A list of strings as a compact JSON array, and back: none unless `text` is a JSON array of
// strings. For the term lists stored as JSON text in database columns.
std::string string_list_to_json(const std::vector<std::string>& items);
std::optional<std::vector<std::string>> string_list_from_json(std::string_view text);

}  // namespace kestrune::core
