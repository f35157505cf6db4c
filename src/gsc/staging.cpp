/*
 * Parks fetched rows in a private temporary SQLite database. append inserts each batch into an
 * unkeyed table. finish collapses that table into one keyed by day, query and page, keeping the
 * last row appended for each key. insert_into_gsc_rows then copies the keyed rows into gsc_rows in
 * key order. m_finished enforces this order: append works only before finish, the copy only after
 * it.
 */
#include "gsc/staging.hpp"

#include <sqlite3.h>

namespace kestrune::gsc {

GscStaging::GscStaging() {
  // An empty file name gives a private temporary database, deleted when the connection closes.
  m_db = db::Connection::open("", false);
  // Journaling and syncing are off because the database dies with its connection. A cache_size of
  // -4096 caps the page cache at 4096 KiB, and temp_store FILE sends temporary sort space to disk.
  m_db->exec(
      "PRAGMA journal_mode = OFF; PRAGMA synchronous = OFF; PRAGMA temp_store = FILE; "
      "PRAGMA cache_size = -4096; "
      "CREATE TABLE staged (date TEXT, query TEXT, page TEXT, clicks INTEGER, impressions "
      "INTEGER, position REAL)");
}

void GscStaging::append(const std::vector<GscRow>& rows) {
  if (m_finished) throw core::DbError(SQLITE_MISUSE, "staged rows already finished");
  // One transaction per batch rather than per row.
  db::Transaction tx(*m_db);
  auto st = m_db->prepare(
      "INSERT INTO staged (date, query, page, clicks, impressions, position) VALUES (?, ?, ?, ?, "
      "?, ?)");
  for (const auto& row : rows) {
    st.bind_all(row.date, row.query, row.page, row.clicks, row.impressions, row.position);
    st.run();
    // Resetting lets the one prepared statement serve the next row.
    st.reset();
  }
  tx.commit();
  m_size += rows.size();
}

void GscStaging::finish() {
  // The last row appended for a key is the one with the highest rowid; SQLite takes the bare
  // columns of a max() aggregate from that row.
  m_db->exec(
      "CREATE TABLE keyed (date TEXT, query TEXT, page TEXT, clicks INTEGER, impressions "
      "INTEGER, position REAL, PRIMARY KEY (date, query, page)) WITHOUT ROWID; "
      "INSERT INTO keyed SELECT date, query, page, clicks, impressions, position FROM (SELECT "
      "date, query, page, clicks, impressions, position, max(rowid) FROM staged GROUP BY date, "
      "query, page); "
      "DROP TABLE staged");
  // Set only after the statement succeeds, so a failed finish still refuses the copy.
  m_finished = true;
}

void GscStaging::insert_into_gsc_rows(db::Connection& target, std::int64_t site_id) const {
  if (!m_finished) throw core::DbError(SQLITE_MISUSE, "staged rows not finished");
  auto read = m_db->prepare(
      "SELECT date, query, page, clicks, impressions, position FROM keyed ORDER BY date, query, "
      "page");
  auto insert = target.prepare(
      "INSERT OR REPLACE INTO gsc_rows (site_id, date, query, page, clicks, impressions, "
      "position) VALUES (?, ?, ?, ?, ?, ?, ?)");
  while (read.step()) {
    insert.bind_all(site_id, read.get_text(0), read.get_text(1), read.get_text(2),
                    read.get_int64(3), read.get_int64(4), read.get_double(5));
    insert.run();
    insert.reset();
  }
}

void replace_gsc_rows(db::Connection& target, std::int64_t site_id, const std::string& first,
                      const std::string& last, const GscStaging& staging) {
  // The delete runs first so that stored rows of the window that the fetch no longer returns are
  // dropped; the dates compare as texts.
  target.execute("DELETE FROM gsc_rows WHERE site_id = ? AND date >= ? AND date <= ?", site_id,
                 first, last);
  staging.insert_into_gsc_rows(target, site_id);
}

}  // namespace kestrune::gsc
