#include "db/pool.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <thread>

#include "core/error.hpp"

namespace kestrune::db {

namespace {

// How long a statement that finds the database locked keeps trying.
constexpr std::chrono::milliseconds k_busy_timeout{5'000};

// Switches the connection to write-ahead logging. On a new file (or one still in rollback mode)
// the switch writes the file header: SQLite then upgrades the read lock it already holds to a
// write lock, and an upgrade that meets another connection's lock fails at once with SQLITE_BUSY,
// without waiting in the busy handler. Two processes opening one new file together meet that, so
// the switch is tried again for as long as the busy time-out lets any other statement wait.
void switch_to_wal(Connection& connection) {
  const auto deadline = std::chrono::steady_clock::now() + k_busy_timeout;
  std::chrono::milliseconds pause{1};
  for (;;) {
    try {
      connection.exec("PRAGMA journal_mode = WAL");
      return;
    } catch (const core::DbError& e) {
      if ((e.code() & 0xff) != SQLITE_BUSY || std::chrono::steady_clock::now() + pause > deadline)
        throw;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds{50});
  }
}

}  // namespace

Lease::Lease(Lease&& other) noexcept : m_pool(other.m_pool), m_slot(std::move(other.m_slot)) {}

Lease::~Lease() {
  if (m_slot) m_pool->give_back(std::move(m_slot));
}

Pool::Pool(std::string path, bool in_memory, PoolOptions options)
    : m_path(std::move(path)), m_in_memory(in_memory), m_options(options) {
  if (m_in_memory) m_options.max_connections = 1;
}

Pool::~Pool() = default;

std::shared_ptr<Pool> Pool::open(const std::string& path, PoolOptions options) {
  const bool in_memory = path == ":memory:";
  std::shared_ptr<Pool> pool(new Pool(path, in_memory, options));
  auto slot = pool->open_slot();
  std::lock_guard lock(pool->m_mutex);
  pool->m_open = 1;
  pool->m_idle.push_back(std::move(slot));
  return pool;
}

std::unique_ptr<Lease::Slot> Pool::open_slot() {
  auto connection = Connection::open(m_path, m_in_memory);
  sqlite3_busy_timeout(connection->handle(), static_cast<int>(k_busy_timeout.count()));
  if (m_in_memory) {
    connection->exec("PRAGMA foreign_keys = ON");
  } else {
    switch_to_wal(*connection);
    connection->exec("PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
  }
  auto slot = std::make_unique<Lease::Slot>();
  slot->connection = std::move(connection);
  slot->opened_at = slot->idle_since = std::chrono::steady_clock::now();
  return slot;
}

bool Pool::expired(const Lease::Slot& slot, std::chrono::steady_clock::time_point now) const {
  // The in-memory database exists only inside its connection: closing it would lose everything.
  if (m_in_memory) return false;
  return now - slot.opened_at >= m_options.max_lifetime ||
         now - slot.idle_since >= m_options.idle_timeout;
}

Lease Pool::acquire() {
  std::unique_lock lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + m_options.acquire_timeout;
  std::vector<std::unique_ptr<Lease::Slot>> stale;
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    while (!m_idle.empty()) {
      auto slot = std::move(m_idle.back());
      m_idle.pop_back();
      if (expired(*slot, now)) {
        --m_open;
        stale.push_back(std::move(slot));  // closed outside the lock
        continue;
      }
      lock.unlock();
      stale.clear();
      return Lease(this, std::move(slot));
    }
    if (m_open < m_options.max_connections) {
      ++m_open;
      lock.unlock();
      stale.clear();
      try {
        return Lease(this, open_slot());
      } catch (...) {
        std::lock_guard relock(m_mutex);
        --m_open;
        m_available.notify_one();
        throw;
      }
    }
    if (m_available.wait_until(lock, deadline) == std::cv_status::timeout && m_idle.empty() &&
        m_open >= m_options.max_connections) {
      throw DbError(SQLITE_BUSY, "timed out waiting for a database connection");
    }
  }
}

void Pool::give_back(std::unique_ptr<Lease::Slot> slot) {
  const auto now = std::chrono::steady_clock::now();
  slot->idle_since = now;
  std::unique_ptr<Lease::Slot> closing;
  {
    std::lock_guard lock(m_mutex);
    if (!m_in_memory && now - slot->opened_at >= m_options.max_lifetime) {
      --m_open;
      closing = std::move(slot);
    } else {
      m_idle.push_back(std::move(slot));
    }
  }
  m_available.notify_one();
}

}  // namespace kestrune::db
