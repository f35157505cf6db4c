// A cached OAuth access token, shared by every request and task of the process.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::core {

struct CachedToken {
  std::string access_token;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct TokenCache {
  std::mutex mutex;  // held only to read or replace the token, never across a request
  std::optional<CachedToken> token;
};

}  // namespace kestrune::core
