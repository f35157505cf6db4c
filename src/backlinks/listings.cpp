/*
 * Reads directories as one site sees them. One SELECT, shared by the single-row lookup and the
 * full list, left-joins the site's listing and the domain's authority to every directory.
 * listing_from_row turns the current row into a DirectoryListing through RowReader. RowReader
 * finds each column by name and checks its SQLite storage class before reading, so a NULL in a
 * required column or a value of the wrong class becomes a DbError with SQLITE_MISMATCH instead of
 * a silent conversion. Each public function holds one pooled connection for the length of its
 * read.
 */
#include "backlinks/listings.hpp"

#include <sqlite3.h>

#include <string_view>

#include "backlinks/backlinks_json.hpp"

namespace kestrune::backlinks {

namespace {

// The columns and joins shared by the single-row read and the list; ?1 is the site's id.
constexpr std::string_view k_select_listing =
    "SELECT d.id, d.name, d.url, d.domain, d.category, d.cost, d.link, d.notes, d.source,\n"
    "a.score AS authority, a.rank AS authority_rank, COALESCE(l.status, 'todo') AS status, "
    "l.product, l.listing_url,\n"
    "l.notes AS listing_notes, l.link_found, l.link_rel, l.checked_at, l.check_error,\n"
    "l.target_url, COALESCE(l.link_targets, '[]') AS links, l.target_linked\n"
    "FROM directories d\n"
    "LEFT JOIN listings l ON l.directory_id = d.id AND l.site_id = ?1\n"
    "LEFT JOIN authority a ON a.domain = d.domain\n";

// Builds the DbError for a column that does not decode but does not throw it; the callers throw
// it. The message names the column, e.g. "error decoding column name: unexpected null".
core::DbError decode_error(std::string_view column, std::string_view what) {
  return core::DbError(SQLITE_MISMATCH,
                       "error decoding column " + std::string(column) + ": " + std::string(what));
}

// Reads one column by name, refusing a NULL where the record has no option and a value of
// another storage class.
class RowReader {
 public:
  explicit RowReader(const db::Statement& row) : m_row(row) {}

  // The required readers go through the optional ones and turn none into an "unexpected null"
  // error, so a non-NULL value still gets its storage-class check first.
  std::int64_t int64(std::string_view name) const { return require(opt_int64(name), name); }
  std::string text(std::string_view name) const { return require(opt_text(name), name); }

  std::optional<std::int64_t> opt_int64(std::string_view name) const {
    const int c = m_row.column_index(name);
    // NULL is tested before the class check because a NULL column has class SQLITE_NULL and would
    // otherwise fail expect.
    if (m_row.is_null(c)) return std::nullopt;
    expect(c, SQLITE_INTEGER, name, "an integer");
    return m_row.get_int64(c);
  }
  std::optional<std::string> opt_text(std::string_view name) const {
    const int c = m_row.column_index(name);
    if (m_row.is_null(c)) return std::nullopt;
    expect(c, SQLITE_TEXT, name, "a text");
    return m_row.get_text(c);
  }
  // INTEGER or REAL read as a double.
  std::optional<double> opt_double(std::string_view name) const {
    const int c = m_row.column_index(name);
    // Unlike the integer and text readers, this one reads the class once and accepts both number
    // classes, so a score stored as the integer 42 still reads as 42.0.
    const int type = m_row.storage_class(c);
    if (type == SQLITE_NULL) return std::nullopt;
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT)
      throw decode_error(name, "expected a number");
    return m_row.get_double(c);
  }
  // An integer read as a flag: true when it is not 0.
  std::optional<bool> opt_flag(std::string_view name) const {
    // Going through opt_int64 means a flag stored as REAL or TEXT throws instead of reading as
    // true.
    const auto value = opt_int64(name);
    if (!value) return std::nullopt;
    return *value != 0;
  }

 private:
  void expect(int column, int type, std::string_view name, std::string_view what) const {
    if (m_row.storage_class(column) != type)
      throw decode_error(name, "expected " + std::string(what));
  }
  template <class T>
  static T require(std::optional<T> value, std::string_view name) {
    // The optional arrives by value, so its content can be moved out.
    if (!value) throw decode_error(name, "unexpected null");
    return std::move(*value);
  }

  const db::Statement& m_row;
};

std::vector<FoundLink> decode_found_links(const RowReader& row) {
  // The SELECT turns a missing listing into '[]', so a directory without a listing row reads an
  // empty list. Text that is not a list of links fails the whole row.
  auto links = found_links_from_json(row.text("links"));
  if (!links) throw decode_error("links", "not a list of links with url, rel and anchor");
  return std::move(*links);
}

// The 22 columns in field order; the first that does not decode fails the row.
DirectoryListing listing_from_row(const db::Statement& statement) {
  const RowReader row(statement);
  DirectoryListing d;
  d.id = row.int64("id");
  d.name = row.text("name");
  d.url = row.text("url");
  d.domain = row.text("domain");
  d.category = row.text("category");
  d.cost = row.text("cost");
  d.link = row.text("link");
  d.notes = row.opt_text("notes");
  d.source = row.text("source");
  d.authority = row.opt_double("authority");
  d.authority_rank = row.opt_int64("authority_rank");
  d.status = row.text("status");
  d.product = row.opt_text("product");
  d.listing_url = row.opt_text("listing_url");
  d.listing_notes = row.opt_text("listing_notes");
  d.link_found = row.opt_flag("link_found");
  d.link_rel = row.opt_text("link_rel");
  d.checked_at = row.opt_int64("checked_at");
  d.check_error = row.opt_text("check_error");
  d.target_url = row.opt_text("target_url");
  d.links = decode_found_links(row);
  d.target_linked = row.opt_flag("target_linked");
  return d;
}

}  // namespace

std::optional<DirectoryListing> get_directory_row(db::Pool& pool, std::int64_t site_id,
                                                  std::int64_t directory_id) {
  // The SQL is built once per process. A NULL d.site_id marks a catalog row, so a directory owned
  // by another site passes neither test and yields none.
  static const std::string sql =
      std::string(k_select_listing) + "WHERE (d.site_id IS NULL OR d.site_id = ?1) AND d.id = ?2";
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  st.bind_all(site_id, directory_id);
  // Only the first row is read; none when no directory passes the site filter and the id.
  if (!st.step()) return std::nullopt;
  return listing_from_row(st);
}

std::vector<DirectoryListing> list_directories(db::Pool& pool, std::int64_t site_id) {
  // "a.score IS NULL" sorts 0 before 1, so scored domains come first: scores 7.1 then 3.0, then
  // the unscored ones by name, with "alpha" before "Beta" under NOCASE.
  static const std::string sql =
      std::string(k_select_listing) +
      "WHERE (d.site_id IS NULL OR d.site_id = ?1) ORDER BY a.score IS NULL, a.score DESC, d.name "
      "COLLATE NOCASE";
  auto conn = pool.acquire();
  auto st = conn->prepare(sql);
  st.bind_all(site_id);
  std::vector<DirectoryListing> rows;
  while (st.step()) rows.push_back(listing_from_row(st));
  return rows;
}

}  // namespace kestrune::backlinks
