// The schema and the changes every opening applies to bring a database up to date.
#pragma once

#include "db/pool.hpp"

namespace kestrune::db {

// The schema script carried in the program.
std::string_view schema_sql();

// Runs the schema, adds the newer listings columns that are missing and moves "todo" listings
// that have a listing URL to "submitted". Each statement on its own, outside any transaction.
void migrate(Connection& connection);

}  // namespace kestrune::db
