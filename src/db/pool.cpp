#include "db/pool.hpp"

#include <sqlite3.h>

namespace kestrune::db {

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
  sqlite3_busy_timeout(connection->handle(), 5000);
  if (m_in_memory) {
    connection->exec("PRAGMA foreign_keys = ON");
  } else {
    connection->exec(
        "PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON; PRAGMA synchronous = NORMAL");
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
