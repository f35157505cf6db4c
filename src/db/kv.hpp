// The key/value store (table kv): job stamps, the Google refresh token and a few stored settings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "db/pool.hpp"

namespace kestrune::db {

// The value stored under `key`, or none. Fails with AppError (Db).
std::optional<std::string> kv_get(Pool& pool, std::string_view key);
// Inserts or replaces the value under `key`, stamping updated_at. Fails with AppError (Db).
void kv_set(Pool& pool, std::string_view key, std::string_view value);

// The same on a connection the caller holds (inside its transaction); fail with DbError.
std::optional<std::string> kv_get(Connection& conn, std::string_view key);
void kv_set(Connection& conn, std::string_view key, std::string_view value);

}  // namespace kestrune::db
