// The connection pool: at most 8 connections to a database file (1 for ":memory:"), opened on
// demand with the WAL, synchronous and foreign-key pragmas and a 5-second busy time-out.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/sqlite.hpp"

namespace kestrune::db {

struct PoolOptions {
  std::size_t max_connections = 8;
  std::chrono::milliseconds acquire_timeout{30'000};
  std::chrono::milliseconds idle_timeout{600'000};
  std::chrono::milliseconds max_lifetime{1'800'000};
};

class Pool;

// A connection borrowed from the pool, given back when destroyed.
class Lease {
 public:
  Lease(Lease&&) noexcept;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection& operator*() const { return *m_slot->connection; }
  Connection* operator->() const { return m_slot->connection.get(); }

 private:
  friend class Pool;
  struct Slot {
    std::unique_ptr<Connection> connection;
    std::chrono::steady_clock::time_point opened_at;
    std::chrono::steady_clock::time_point idle_since;
  };
  Lease(Pool* pool, std::unique_ptr<Slot> slot) : m_pool(pool), m_slot(std::move(slot)) {}
  Pool* m_pool;
  std::unique_ptr<Slot> m_slot;
};

class Pool {
 public:
  // Opens the pool and its first connection; fails with the database error. The path is a file
  // name used verbatim; exactly ":memory:" gives one in-memory database that lives in a single
  // connection, which idle and lifetime limits never close.
  static std::shared_ptr<Pool> open(const std::string& path, PoolOptions options = {});
  ~Pool();

  // Waits up to the acquire time-out for a free connection; fails with a database error then.
  Lease acquire();
  const std::string& path() const { return m_path; }
  bool in_memory() const { return m_in_memory; }

 private:
  friend class Lease;
  Pool(std::string path, bool in_memory, PoolOptions options);
  std::unique_ptr<Lease::Slot> open_slot();
  void give_back(std::unique_ptr<Lease::Slot> slot);
  bool expired(const Lease::Slot& slot, std::chrono::steady_clock::time_point now) const;

  std::string m_path;
  bool m_in_memory;
  PoolOptions m_options;
  std::mutex m_mutex;
  std::condition_variable m_available;
  std::vector<std::unique_ptr<Lease::Slot>> m_idle;
  std::size_t m_open = 0;  // connections in existence, idle or lent
};

}  // namespace kestrune::db
