// A small RAII layer over the SQLite C API: connections with a prepared-statement cache,
// statements with typed binding and reading, and transactions that roll back on unwind.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune::db {

using core::DbError;

class Connection;

// A prepared statement borrowed from a connection's cache; reset and unbound when destroyed.
class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&&) = delete;
  ~Statement();

  // Parameters are 1-based, as in SQLite.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, std::string_view value);
  Statement& bind(int index, const std::string& value) {
    return bind(index, std::string_view(value));
  }
  Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Statement& bind(int index, std::nullptr_t);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, nullptr);
  }
  // Binds every argument in order, starting at parameter 1.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int i = 0;
    (bind(++i, args), ...);
    return *this;
  }

  // Runs one step: true when a row is available, false when the statement is done.
  bool step();
  // Steps to the end and returns the number of rows changed.
  std::int64_t run();
  void reset();

  bool is_null(int column) const;
  // The storage class of a column's value: SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB
  // or SQLITE_NULL.
  int storage_class(int column) const;
  std::int64_t get_int64(int column) const;
  double get_double(int column) const;
  std::string get_text(int column) const;
  // The text of a column without a copy; valid until the next step, reset or read of the column.
  std::string_view get_text_view(int column) const;
  std::optional<std::int64_t> get_opt_int64(int column) const;
  std::optional<double> get_opt_double(int column) const;
  std::optional<std::string> get_opt_text(int column) const;
  // The index of a result column by name; throws DbError when there is none.
  int column_index(std::string_view name) const;

 private:
  friend class Connection;
  Statement(Connection* connection, std::string sql, sqlite3_stmt* stmt)
      : m_connection(connection), m_sql(std::move(sql)), m_stmt(stmt) {}

  Connection* m_connection;
  std::string m_sql;
  sqlite3_stmt* m_stmt;
};

// One SQLite connection. Used by one thread at a time.
class Connection {
 public:
  // Opens `path` verbatim as a file name (never as a URI), creating a missing file with mode 0600
  // (at its target when `path` is a dangling symbolic link); ":memory:" exactly gives a private
  // in-memory database.
  static std::unique_ptr<Connection> open(const std::string& path, bool in_memory);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Runs a batch of statements without parameters.
  void exec(const std::string& sql);
  // A prepared statement for `sql`, from the cache of up to 100 statements when possible.
  Statement prepare(std::string_view sql);
  // Prepares, binds the arguments, runs to the end; returns the number of rows changed.
  template <class... Args>
  std::int64_t execute(std::string_view sql, const Args&... args) {
    auto st = prepare(sql);
    st.bind_all(args...);
    return st.run();
  }
  std::int64_t last_insert_rowid() const;
  DbError error(int code) const;
  sqlite3* handle() const { return m_db; }

 private:
  friend class Statement;
  explicit Connection(sqlite3* db) : m_db(db) {}
  void give_back(std::string sql, sqlite3_stmt* stmt);

  sqlite3* m_db;
  static constexpr std::size_t k_cache_size = 100;
  // Idle prepared statements, most recently used first.
  std::list<std::pair<std::string, sqlite3_stmt*>> m_lru;
  std::unordered_map<std::string_view, std::list<std::pair<std::string, sqlite3_stmt*>>::iterator>
      m_cache;
};

// A transaction on one connection; rolled back when destroyed without commit().
class Transaction {
 public:
  enum class Mode { Deferred, Immediate };
  explicit Transaction(Connection& connection, Mode mode = Mode::Deferred);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit();

 private:
  Connection& m_connection;
  bool m_open = true;
};

}  // namespace kestrune::db
