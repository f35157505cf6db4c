/*
 * Reads and writes single values of the kv table, either on a connection the caller holds or on
 * one borrowed from the pool. The pool overloads hold a connection for one call and turn DbError
 * into AppError; the connection overloads let DbError through to the caller's transaction.
 */
#include "db/kv.hpp"

#include "core/text.hpp"

namespace kestrune::db {

std::optional<std::string> kv_get(Connection& conn, std::string_view key) {
  auto st = conn.prepare("SELECT value FROM kv WHERE key = ?");
  st.bind_all(key);
  if (!st.step()) return std::nullopt;
  return st.get_text(0);
}

void kv_set(Connection& conn, std::string_view key, std::string_view value) {
  // An upsert: setting an existing key replaces its value and updated_at in place.
  conn.execute(
      "INSERT INTO kv (key, value, updated_at) VALUES (?, ?, ?) ON CONFLICT(key) DO UPDATE SET "
      "value = excluded.value, updated_at = excluded.updated_at",
      key, value, core::now_unix());
}

std::optional<std::string> kv_get(Pool& pool, std::string_view key) {
  try {
    auto conn = pool.acquire();
    return kv_get(*conn, key);
  } catch (const DbError& e) {
    throw core::AppError(e);
  }
}

void kv_set(Pool& pool, std::string_view key, std::string_view value) {
  try {
    auto conn = pool.acquire();
    kv_set(*conn, key, value);
  } catch (const DbError& e) {
    throw core::AppError(e);
  }
}

}  // namespace kestrune::db
