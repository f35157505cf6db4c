// The application/x-www-form-urlencoded serialization, for request bodies and query strings.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::core {

using FormField = std::pair<std::string_view, std::string_view>;

// "name=value" pairs joined by "&", in the given order, by the WHATWG urlencoded serializer:
// space as "+", ASCII letters, digits and * - . _ unchanged, every other byte as "%XX".
std::string form_encode(const std::vector<FormField>& fields);

}  // namespace kestrune::core
