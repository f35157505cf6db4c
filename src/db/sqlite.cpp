#include "db/sqlite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace kestrune::db {

namespace {
DbError error_of(sqlite3* db, int code) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
  return DbError(db ? sqlite3_extended_errcode(db) : code, msg ? msg : "");
}
// Creates a missing database file owner-only: it holds secrets (the Google refresh token), and
// SQLite gives the -wal and -shm files the permissions of the database file. A path that is a
// dangling symbolic link is created at the link's target, which SQLite would otherwise create
// itself with the default permissions. An existing file is left as it is; a failure here is left
// for SQLite's own opening to report.
void create_owner_only(const std::string& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0 && errno == EEXIST) {
    struct stat link {};
    struct stat target {};
    if (::lstat(file.c_str(), &link) == 0 && S_ISLNK(link.st_mode) &&
        ::stat(file.c_str(), &target) != 0 && errno == ENOENT) {
      // Without O_EXCL, open follows the link; should the target appear meanwhile, it is opened
      // unchanged (no truncation), not re-created.
      fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600);
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept
    : m_connection(other.m_connection), m_sql(std::move(other.m_sql)), m_stmt(other.m_stmt) {
  other.m_stmt = nullptr;
}

Statement::~Statement() {
  if (m_stmt) m_connection->give_back(std::move(m_sql), m_stmt);
}

#define KESTRUNE_CHECK_BIND(expr)                         \
  do {                                                    \
    const int rc_ = (expr);                               \
    if (rc_ != SQLITE_OK) throw m_connection->error(rc_); \
  } while (0)

Statement& Statement::bind(int index, std::int64_t value) {
  KESTRUNE_CHECK_BIND(sqlite3_bind_int64(m_stmt, index, value));
  return *this;
}
Statement& Statement::bind(int index, double value) {
  KESTRUNE_CHECK_BIND(sqlite3_bind_double(m_stmt, index, value));
  return *this;
}
Statement& Statement::bind(int index, std::string_view value) {
  KESTRUNE_CHECK_BIND(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(),
                                          SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}
Statement& Statement::bind(int index, std::nullptr_t) {
  KESTRUNE_CHECK_BIND(sqlite3_bind_null(m_stmt, index));
  return *this;
}
#undef KESTRUNE_CHECK_BIND

bool Statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  DbError e = m_connection->error(rc);
  sqlite3_reset(m_stmt);
  throw e;
}

std::int64_t Statement::run() {
  while (step()) {
  }
  return sqlite3_changes64(m_connection->handle());
}

void Statement::reset() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}
int Statement::storage_class(int column) const { return sqlite3_column_type(m_stmt, column); }
std::int64_t Statement::get_int64(int column) const { return sqlite3_column_int64(m_stmt, column); }
double Statement::get_double(int column) const { return sqlite3_column_double(m_stmt, column); }
std::string Statement::get_text(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
           : std::string();
}
std::string_view Statement::get_text_view(int column) const {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
  return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)))
           : std::string_view();
}
std::optional<std::int64_t> Statement::get_opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_int64(column);
}
std::optional<double> Statement::get_opt_double(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_double(column);
}
std::optional<std::string> Statement::get_opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return get_text(column);
}

int Statement::column_index(std::string_view name) const {
  const int n = sqlite3_column_count(m_stmt);
  for (int i = 0; i < n; ++i)
    if (name == sqlite3_column_name(m_stmt, i)) return i;
  throw DbError(SQLITE_RANGE, "no column named " + std::string(name));
}

// ---- Connection ----

std::unique_ptr<Connection> Connection::open(const std::string& path, bool in_memory) {
  std::string file = path;
  if (!in_memory) {
    // A relative name that begins with "file:" would be read as a URI by a SQLite built with URI
    // names enabled; "./" keeps it a plain file name for the same file.
    if (file.starts_with("file:")) file = "./" + file;
    create_owner_only(file);
  }
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX |
                    (in_memory ? SQLITE_OPEN_MEMORY : 0);
  const int rc = sqlite3_open_v2(in_memory ? ":memory:" : file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    DbError e = error_of(db, rc);
    sqlite3_close(db);
    throw e;
  }
  sqlite3_extended_result_codes(db, 1);
  return std::unique_ptr<Connection>(new Connection(db));
}

Connection::~Connection() {
  for (auto& [sql, stmt] : m_lru) sqlite3_finalize(stmt);
  sqlite3_close_v2(m_db);
}

void Connection::exec(const std::string& sql) {
  char* err = nullptr;
  const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    DbError e(sqlite3_extended_errcode(m_db), err ? err : sqlite3_errstr(rc));
    sqlite3_free(err);
    throw e;
  }
}

Statement Connection::prepare(std::string_view sql) {
  if (auto it = m_cache.find(sql); it != m_cache.end()) {
    auto node = it->second;
    std::string key = std::move(node->first);
    sqlite3_stmt* stmt = node->second;
    m_cache.erase(it);
    m_lru.erase(node);
    return Statement(this, std::move(key), stmt);
  }
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v3(m_db, sql.data(), static_cast<int>(sql.size()),
                                    SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (rc != SQLITE_OK) throw error(rc);
  if (!stmt) throw DbError(SQLITE_MISUSE, "empty statement");
  return Statement(this, std::string(sql), stmt);
}

void Connection::give_back(std::string sql, sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  if (m_cache.count(sql)) {  // the same text was borrowed twice at once: keep one copy
    sqlite3_finalize(stmt);
    return;
  }
  m_lru.emplace_front(std::move(sql), stmt);
  m_cache.emplace(m_lru.front().first, m_lru.begin());
  if (m_lru.size() > k_cache_size) {
    auto& last = m_lru.back();
    m_cache.erase(last.first);
    sqlite3_finalize(last.second);
    m_lru.pop_back();
  }
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(m_db); }

DbError Connection::error(int code) const { return error_of(m_db, code); }

// ---- Transaction ----

Transaction::Transaction(Connection& connection, Mode mode) : m_connection(connection) {
  m_connection.exec(mode == Mode::Immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  if (m_open) {
    try {
      m_connection.exec("ROLLBACK");
    } catch (...) {
      // The transaction may already have been rolled back by SQLite itself.
    }
  }
}

void Transaction::commit() {
  m_connection.exec("COMMIT");
  m_open = false;
}

}  // namespace kestrune::db
