// Host parsing for URLs: domains (through IDNA), IPv4 and IPv6 addresses, opaque hosts.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::core {

// Parses the host text of a URL and appends its serialization to `out`: "[v6]" for an IPv6
// address in brackets, dotted decimal for an IPv4 address, the lower-case ASCII form of a
// domain, or, when `is_opaque` (non-special schemes), the text percent-encoded with the C0
// control set. Returns false when the host is invalid; `out` may then hold partial output.
bool parse_host(std::string_view input, bool is_opaque, std::string& out);

}  // namespace kestrune::core
