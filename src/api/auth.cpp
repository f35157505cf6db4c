/*
 * Checks admin requests for a bearer token. require_admin_token refuses missing or malformed
 * headers and compares the rest of the header with constant_time_equal. admin_token_gate wraps
 * that check in a gate that owns its settings.
 */
#include "api/auth.hpp"

namespace kestrune::api {

bool constant_time_equal(std::string_view a, std::string_view b) {
  // When the lengths differ this returns at once, so only equal-length pairs run the full loop.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
  // Keep the compiler from turning the loop into an early exit.
  volatile unsigned char result = diff;
  return result == 0;
}

void require_admin_token(const Request& request, const core::Settings& settings) {
  // An empty configured token counts as no token, so an empty bearer value can never match.
  if (!settings.api_token || settings.api_token->empty())
    throw ApiError(404, "admin API disabled (no api token configured)");
  const std::string* header = request.header("authorization");
  if (!header) throw ApiError(401, "unauthorized");
  // Any control byte other than tab refuses the header before the token is compared.
  for (unsigned char c : *header)
    if ((c < 0x20 || c > 0x7E) && c != '\t') throw ApiError(401, "unauthorized");
  constexpr std::string_view k_scheme = "Bearer ";
  if (!header->starts_with(k_scheme)) throw ApiError(401, "unauthorized");
  std::string_view presented = std::string_view(*header).substr(k_scheme.size());
  if (!constant_time_equal(presented, *settings.api_token)) throw ApiError(401, "unauthorized");
}

AdminGate admin_token_gate(std::shared_ptr<const core::Settings> settings) {
  return [settings = std::move(settings)](const Request& head) {
    require_admin_token(head, *settings);
  };
}

}  // namespace kestrune::api
