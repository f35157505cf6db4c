// The server's reading of a request head that needs no connection: where the head ends, its
// lines made uniform, its header fields, and the framing and target checks made before routing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/http.hpp"

namespace kestrune::api {

// Header fields as received: name and value, in order.
using Fields = std::vector<std::pair<std::string, std::string>>;

// The length of the request head at the start of `data`, through the empty line that ends it,
// where a line ends in "\r\n" or in a bare "\n"; npos while it is incomplete. The search starts
// at `from`, which must not be past a line end whose next bytes were not yet seen.
std::size_t head_length(std::string_view data, std::size_t from);

// The head with every line ended by "\r\n", as the parser requires: a bare "\n" ends a line as
// well, while a bare "\r" is left in place for the parser to refuse.
std::string with_crlf_lines(std::string_view head);

// The header fields of a request head (lines end in "\r\n"; the first line is the request line)
// in order: the name, and the value without the blanks after the colon but with any trailing
// blanks kept.
Fields raw_fields(std::string_view head);

// `text` without leading and trailing spaces and tabs.
std::string_view trim_blanks(std::string_view text);

// True when a Content-Length reads as a decimal number (an optional "+", then digits) above the
// body limit.
bool declares_too_much(const Fields& fields);

// The status for a request whose framing cannot be trusted (400 or 501), or 0.
unsigned framing_status(const Fields& fields, unsigned version);

// Sets the path and query of `request` from a request target; an absolute-form target
// ("http://host/p?q", the scheme in any case) gives those of its address.
void split_target(std::string_view target, Request& request);

}  // namespace kestrune::api
