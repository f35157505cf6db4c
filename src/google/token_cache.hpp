// The cached Google access token, shared by every request and task.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace kestrune::google {

struct CachedToken {
  std::string access_token;
  std::int64_t expires_at = 0;  // Unix seconds
};

struct GoogleTokenCache {
  std::mutex mutex;  // held only to read or replace the token, never across a request
  std::optional<CachedToken> token;
};

}  // namespace kestrune::google
