#include "db/migrate.hpp"

#include <fmt/format.h>

#include <vector>

#include "core/error.hpp"

extern "C" const char k_schema_sql[];
extern "C" const unsigned long k_schema_sql_size;

namespace kestrune::db {

namespace {
struct ColumnMigration {
  const char* table;
  const char* column;
  const char* type;
};
constexpr ColumnMigration k_migrations[] = {
    {"listings", "target_url", "TEXT"},
    {"listings", "link_targets", "TEXT"},
    {"listings", "target_linked", "INTEGER"},
};
}  // namespace

std::string_view schema_sql() { return {k_schema_sql, k_schema_sql_size}; }

void migrate(Connection& connection) {
  connection.exec(std::string(schema_sql()));
  // Every column is looked up before the first one is added: a cached look-up stepped again after
  // an ALTER TABLE would meet a changed schema, and SQLite logs that as an error before it
  // prepares the statement again.
  std::vector<const ColumnMigration*> missing;
  for (const auto& m : k_migrations) {
    // Table and column names come from the fixed table above, never from input.
    auto count = connection.prepare(
        fmt::format("SELECT COUNT(*) FROM pragma_table_info('{}') WHERE name = ?", m.table));
    count.bind_all(m.column);
    count.step();
    if (count.get_int64(0) == 0) missing.push_back(&m);
  }
  for (const auto* m : missing) {
    try {
      connection.exec(fmt::format("ALTER TABLE {} ADD COLUMN {} {}", m->table, m->column, m->type));
    } catch (const core::DbError&) {
      // Another process opening the same file may have added the column since it was looked up.
      // A column that exists is left alone; any other failure stands. The look-up is written
      // apart from the one above, so it is prepared against the schema as it is now.
      auto again = connection.prepare(
          fmt::format("SELECT 1 FROM pragma_table_info('{}') WHERE name = ?", m->table));
      again.bind_all(m->column);
      if (!again.step()) throw;
    }
  }
  connection.execute(
      "UPDATE listings SET status = 'submitted' WHERE status = 'todo' AND listing_url IS NOT NULL");
}

}  // namespace kestrune::db
