// Reading and writing a test database with plain SQL.
#pragma once

#include <string>
#include <vector>

#include "db/pool.hpp"

namespace kestrune::support {

// Runs `sql` (one or more statements) on a connection of the pool.
inline void exec_sql(db::Pool& pool, const std::string& sql) {
  auto conn = pool.acquire();
  conn->exec(sql);
}

// The first column of every row of `sql` as text, "NULL" for NULL.
inline std::vector<std::string> column_texts(db::Pool& pool, const std::string& sql) {
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.is_null(0) ? "NULL" : st.get_text(0));
  return out;
}

}  // namespace kestrune::support
