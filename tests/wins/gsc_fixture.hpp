// An in-memory database with the full schema and helpers to register sites and store
// Search Console rows, for the report tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace kestrune::wins::testing {

// One row as stored in gsc_rows; date is stored exactly as the string given.
struct GscRow {
  std::string date;
  std::string query;
  std::string page;
  std::int64_t clicks;
  std::int64_t impressions;
  double position;
};

class GscDb {
 public:
  GscDb() : m_pool(db::Pool::open(":memory:")) {
    auto conn = m_pool->acquire();
    db::migrate(*conn);
  }

  db::Pool& pool() { return *m_pool; }

  // created_at is always 0; the returned row id is the site_id that add_rows expects.
  std::int64_t add_site(const std::string& domain) {
    auto conn = m_pool->acquire();
    conn->execute("INSERT INTO sites (domain, created_at) VALUES (?, 0)", domain);
    return conn->last_insert_rowid();
  }

  // All rows go in one transaction that is committed only after every insert succeeds; an insert
  // that throws skips the commit.
  void add_rows(std::int64_t site_id, const std::vector<GscRow>& rows) {
    auto conn = m_pool->acquire();
    db::Transaction tx(*conn);
    for (const auto& r : rows)
      conn->execute(
          "INSERT INTO gsc_rows (site_id, date, query, page, clicks, impressions, position) "
          "VALUES (?, ?, ?, ?, ?, ?, ?)",
          site_id, r.date, r.query, r.page, r.clicks, r.impressions, r.position);
    tx.commit();
  }

 private:
  // The pool opened on ":memory:" in the constructor, and the one pool() exposes.
  std::shared_ptr<db::Pool> m_pool;
};

}  // namespace kestrune::wins::testing
