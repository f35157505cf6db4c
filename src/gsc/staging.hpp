// Fetched Search Console rows parked outside memory until the sync writes its window. A sync may
// fetch up to 16 x 500,000 rows; holding them in a private temporary SQLite database (kept in a
// small page cache, spilled to a temporary file) keeps the sync's memory flat however large the
// window, while gsc_rows is still rewritten in one transaction at the end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "gsc/rows.hpp"

namespace kestrune::gsc {

class GscStaging {
 public:
  // Opens a private temporary database with an empty staging table. Throws DbError.
  GscStaging();

  // Appends `rows` in order, in one transaction; refused after finish(). Throws DbError.
  void append(const std::vector<GscRow>& rows);
  // Rows appended so far.
  std::uint64_t size() const { return m_size; }

  // Ends appending: keeps only the last row appended for each day, query and page, ordered by
  // them (gsc_rows' key). Sorting here, before the write transaction, keeps that transaction's
  // write lock short. Throws DbError.
  void finish();

  // After finish(): runs the sync's insert statement on `target` with `site_id` for every kept
  // row, in key order, so that gsc_rows' table, key and day index grow at one place each. What is
  // stored is what inserting every appended row in order would store: a later row with the same
  // day, query and page replaces an earlier one. The caller owns the transaction. Throws DbError.
  void insert_into_gsc_rows(db::Connection& target, std::int64_t site_id) const;

 private:
  std::unique_ptr<db::Connection> m_db;
  std::uint64_t m_size = 0;
  bool m_finished = false;
};

// Replaces the site's stored rows dated `first` to `last` (both included, compared as texts) by
// the rows of `staging`, which must be finished, on `target`. The caller owns the transaction.
// Throws DbError.
void replace_gsc_rows(db::Connection& target, std::int64_t site_id, const std::string& first,
                      const std::string& last, const GscStaging& staging);

}  // namespace kestrune::gsc
