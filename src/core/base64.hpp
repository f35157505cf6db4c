// Standard Base64 (RFC 4648 section 4, with "=" padding), as HTTP Basic credentials use it.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::core {

std::string base64_encode(std::string_view bytes);

// "Basic " followed by the Base64 of "user:password", the Authorization header value.
std::string basic_authorization(std::string_view user, std::string_view password);

}  // namespace kestrune::core
