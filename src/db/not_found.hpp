// The database error of a statement that was expected to return a row and returned none.
#pragma once

#include <sqlite3.h>

#include "core/error.hpp"

namespace kestrune::db {

inline core::DbError row_not_found() {
  return core::DbError(SQLITE_DONE,
                       "no rows returned by a query that expected to return at least one row");
}

}  // namespace kestrune::db
