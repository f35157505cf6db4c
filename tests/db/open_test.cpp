#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <latch>
#include <mutex>
#include <thread>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "db/kv.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::db {
namespace {

using testing::TempDir;

// Lists the names of schema objects of one type, sorted. Names starting with "sqlite_" are
// SQLite's own objects (such as sqlite_sequence or autoindexes) and are excluded, so the expected
// lists hold only what the app creates.
std::vector<std::string> names(Connection& c, const char* type) {
  auto st = c.prepare(
      "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
      "ORDER BY name");
  st.bind_all(type);
  std::vector<std::string> out;
  while (st.step()) out.push_back(st.get_text(0));
  return out;
}

std::string pragma(Connection& c, const char* name) {
  auto st = c.prepare(std::string("PRAGMA ") + name);
  st.step();
  return st.get_text(0);
}

// Takes the first column of the first row; callers pass COUNT(*) queries, which always return
// exactly one row.
std::int64_t scalar(Connection& c, const std::string& sql) {
  auto st = c.prepare(sql);
  st.step();
  return st.get_int64(0);
}

// Joins every object's CREATE statement in name order into one string. Two dumps are equal only if
// no object was added, dropped or redefined.
std::string schema_dump(Connection& c) {
  auto st =
      c.prepare("SELECT group_concat(sql, ';') FROM (SELECT sql FROM sqlite_master ORDER BY name)");
  st.step();
  return st.get_text(0);
}

TEST(OpenState, NewFileGetsSchemaPragmasAndOwnerOnlyFiles) {
  TempDir dir;
  const auto path = dir.file("seo.sqlite");
  auto state = app::open_state(core::Settings{}, path);
  auto conn = state.db->acquire();
  // The exact, complete set of tables: an extra or missing table in a new file fails here.
  EXPECT_EQ(names(*conn, "table"),
            (std::vector<std::string>{"authority", "authority_history", "blocked_domains",
                                      "directories", "gsc_rows", "gsc_syncs", "keyword_metrics",
                                      "kv", "listings", "mention_results", "mention_runs",
                                      "oauth_states", "pagespeed", "prompts", "sitemap_pages",
                                      "sitemap_runs", "sites", "watched_domains"}));
  EXPECT_EQ(names(*conn, "index"),
            (std::vector<std::string>{"directories_site", "gsc_rows_site_date",
                                      "gsc_rows_site_page_date", "mention_results_run",
                                      "pagespeed_site_url", "pagespeed_site_url_strategy"}));
  EXPECT_EQ(pragma(*conn, "journal_mode"), "wal");
  EXPECT_EQ(pragma(*conn, "foreign_keys"), "1");
  EXPECT_EQ(pragma(*conn, "synchronous"), "1");  // NORMAL
  // The newer listings columns must also be present on a freshly created file, not only on a
  // migrated one.
  EXPECT_EQ(scalar(*conn,
                   "SELECT COUNT(*) FROM pragma_table_info('listings') WHERE name IN "
                   "('target_url', 'link_targets', 'target_linked')"),
            3);
  auto columns = conn->prepare("SELECT group_concat(name, ' ') FROM pragma_table_info('sites')");
  ASSERT_TRUE(columns.step());
  EXPECT_EQ(columns.get_text(0), "id domain gsc_property brand_terms competitors created_at");
  // A new file has no triggers; the migration test checks that an old trigger is kept rather than
  // added.
  EXPECT_EQ(names(*conn, "trigger"), std::vector<std::string>{});
  // The -wal and -shm files exist here because WAL mode is on and the state still holds an open
  // connection. Masking with 0777 keeps only the permission bits, so 0600 means owner read and
  // write and nothing for group or others.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    struct stat st {};
    ASSERT_EQ(::stat((path + suffix).c_str(), &st), 0) << suffix;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
  }
}

// The link's target is the file SQLite opens, and its -wal and -shm files sit beside it.
TEST(OpenState, DanglingSymbolicLinkGetsAnOwnerOnlyTarget) {
  TempDir dir;
  const auto target = dir.file("real.sqlite");
  const auto link = dir.file("seo.sqlite");
  // The link is dangling until the opening creates real.sqlite beside it.
  std::filesystem::create_symlink("real.sqlite", link);  // relative to the link's directory
  {
    auto state = app::open_state(core::Settings{}, link);
    // A write makes sure the -wal and -shm files exist next to the target before their modes are
    // checked.
    kv_set(*state.db, "k", "v");
    for (const char* suffix : {"", "-wal", "-shm"}) {
      struct stat st {};
      ASSERT_EQ(::stat((target + suffix).c_str(), &st), 0) << suffix;
      EXPECT_EQ(st.st_mode & 0777, 0600u) << suffix;
    }
  }
  // Closing the state must leave the link a link, not replaced by a regular file.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // Opening the target directly finds the value, so the earlier write went through the link into
  // real.sqlite.
  auto state = app::open_state(core::Settings{}, target);
  EXPECT_EQ(kv_get(*state.db, "k"), "v");
}

TEST(OpenState, SecondOpeningChangesNothing) {
  TempDir dir;
  const auto path = dir.file("seo.sqlite");
  std::string before;
  {
    auto state = app::open_state(core::Settings{}, path);
    auto conn = state.db->acquire();
    // The dump is taken while the first state is alive. The block then closes every handle before
    // the second opening.
    before = schema_dump(*conn);
  }
  auto state = app::open_state(core::Settings{}, path);
  auto conn = state.db->acquire();
  EXPECT_EQ(schema_dump(*conn), before);
}

TEST(OpenState, MigratesOldListingsAndFixesStatus) {
  TempDir dir;
  const auto path = dir.file("old.sqlite");
  {
    // A database from before the three newer listings columns, with one of them added by hand,
    // and with a column and trigger on sites that an earlier build added and nothing reads.
    auto pool = Pool::open(path);
    auto conn = pool->acquire();
    conn->exec(
        "CREATE TABLE sites (id INTEGER PRIMARY KEY, domain TEXT NOT NULL UNIQUE, gsc_property "
        "TEXT, brand_terms TEXT NOT NULL DEFAULT '[]', competitors TEXT NOT NULL DEFAULT '[]', "
        "created_at INTEGER NOT NULL, uid TEXT);"
        "CREATE TRIGGER sites_uid AFTER INSERT ON sites FOR EACH ROW WHEN NEW.uid IS NULL BEGIN "
        "UPDATE sites SET uid = lower(hex(randomblob(16))) WHERE id = NEW.id; END;"
        "CREATE TABLE directories (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, site_id "
        "INTEGER, name TEXT NOT NULL, url TEXT NOT NULL, domain TEXT NOT NULL, category TEXT NOT "
        "NULL, cost TEXT NOT NULL, link TEXT NOT NULL, notes TEXT, source TEXT NOT NULL, "
        "created_at INTEGER NOT NULL);"
        "CREATE TABLE listings (site_id INTEGER NOT NULL, directory_id INTEGER NOT NULL, status "
        "TEXT NOT NULL DEFAULT 'todo', product TEXT, listing_url TEXT, notes TEXT, link_found "
        "INTEGER, link_rel TEXT, checked_at INTEGER, check_error TEXT, updated_at INTEGER NOT "
        "NULL, link_targets TEXT, PRIMARY KEY (site_id, directory_id));"
        "INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.com', 0);"
        "INSERT INTO directories VALUES (500, 'custom:x', 1, 'X', 'https://x.com', 'x.com', "
        "'launch', 'free', 'unknown', NULL, 'custom', 0);"
        "INSERT INTO directories VALUES (501, 'custom:y', 1, 'Y', 'https://y.com', 'y.com', "
        "'launch', 'free', 'unknown', NULL, 'custom', 0);"
        "INSERT INTO listings (site_id, directory_id, status, listing_url, updated_at) VALUES "
        "(1, 500, 'todo', 'https://x.com/p', 0), (1, 501, 'todo', NULL, 0);");
  }
  // This opening runs the migration over the hand-built file.
  auto state = app::open_state(core::Settings{}, path);
  auto conn = state.db->acquire();
  // Ordering by cid shows where the columns sit: link_targets already existed and keeps its place,
  // while target_url and target_linked are appended after it.
  auto st = conn->prepare(
      "SELECT name, type FROM pragma_table_info('listings') WHERE name IN ('target_url', "
      "'link_targets', 'target_linked') ORDER BY cid");
  std::vector<std::string> cols;
  while (st.step()) cols.push_back(st.get_text(0) + " " + st.get_text(1));
  EXPECT_EQ(cols, (std::vector<std::string>{"link_targets TEXT", "target_url TEXT",
                                            "target_linked INTEGER"}));
  // The added target_url column is NULL on both existing rows.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM listings WHERE target_url IS NULL"), 2);
  // The earlier build's column and trigger stay, and sites are read and added as anywhere else.
  EXPECT_EQ(names(*conn, "trigger"), std::vector<std::string>{"sites_uid"});
  // The insert omits uid, so the kept sites_uid trigger fires on it.
  conn->exec("INSERT INTO sites (domain, created_at) VALUES ('b.com', 0)");
  const auto sites = list_sites(*state.db);
  ASSERT_EQ(sites.size(), 2u);
  // list_sites returns the two rows with the new site second.
  EXPECT_EQ(sites[1].domain, "b.com");
  {
    auto write = state.db->acquire();
    // The earlier build's uid column must not make site_unchanged see the first site as changed.
    EXPECT_TRUE(site_unchanged(*write, sites[0]));
  }
  auto status = conn->prepare("SELECT status FROM listings ORDER BY directory_id");
  ASSERT_TRUE(status.step());
  EXPECT_EQ(status.get_text(0), "submitted");
  ASSERT_TRUE(status.step());
  EXPECT_EQ(status.get_text(0), "todo");
}

// A serve and a scheduled command that start together open one file at once; both openings must
// succeed, on a new file and on one that lacks the newer listings columns (only the schema script
// ran on it), and the file ends with each column once.
TEST(OpenState, TwoOpeningsOfOneFileAtOnceBothSucceed) {
  // Each round uses a fresh file name, so every race starts from an unopened file; 25 rounds give
  // the race many chances to show up.
  constexpr int k_rounds = 25;
  TempDir dir;
  const struct {
    const char* label;
    bool older;
  } files[] = {{"new", false}, {"older", true}};
  for (const auto& file : files) {
    for (int round = 0; round < k_rounds; ++round) {
      SCOPED_TRACE(std::string(file.label) + " file, round " + std::to_string(round));
      const auto path = dir.file(std::string(file.label) + std::to_string(round) + ".sqlite");
      // The older variant gets only the schema script from a plain pool connection, with no
      // migration run.
      if (file.older) Pool::open(path)->acquire()->exec(std::string(schema_sql()));
      // The latch releases both threads only once both have arrived, so the two open_state calls
      // overlap as closely as possible.
      std::latch go(2);
      std::mutex m;
      std::vector<std::string> failures;
      std::vector<std::thread> openers;
      for (int i = 0; i < 2; ++i) {
        openers.emplace_back([&] {
          go.arrive_and_wait();
          try {
            // The state is dropped at once; only whether opening throws matters here.
            app::open_state(core::Settings{}, path);
          } catch (const core::DbError& e) {
            // Both threads may fail together, so the shared failures vector is guarded by the
            // mutex.
            std::lock_guard lock(m);
            failures.push_back(e.debug());
          }
        });
      }
      for (auto& t : openers) t.join();
      EXPECT_EQ(failures, std::vector<std::string>{});
      auto pool = Pool::open(path);
      auto conn = pool->acquire();
      EXPECT_EQ(scalar(*conn,
                       "SELECT COUNT(*) FROM pragma_table_info('listings') WHERE name IN "
                       "('target_url', 'link_targets', 'target_linked')"),
                3);
      // 14 is the full listings column count: the 12 columns of the older layout plus target_url
      // and target_linked. A duplicated or missing column changes this number.
      EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM pragma_table_info('listings')"), 14);
    }
  }
}

TEST(OpenState, MissingDirectoryFailsWithDatabaseErrorAndCreatesNothing) {
  TempDir dir;
  // The parent directory "missing" does not exist, and the opening must not create it.
  const auto path = dir.file("missing/seo.sqlite");
  try {
    app::open_state(core::Settings{}, path);
    FAIL() << "expected a database error";
  } catch (const core::DbError& e) {
    // Masking with 0xff strips the extended part of an extended result code and leaves the primary
    // code.
    EXPECT_EQ(e.code() & 0xff, 14);  // SQLITE_CANTOPEN
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(OpenState, PathIsNeverReadAsUri) {
  TempDir dir;
  // The working directory is changed so that the relative name is resolved inside the temp
  // directory; it is restored before the assertion.
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  {
    // Read as a URI, this name would open an in-memory database and write no file. The test
    // expects a file with this literal name instead.
    auto state = app::open_state(core::Settings{}, "file:seo.sqlite?mode=memory");
    kv_set(*state.db, "k", "v");
  }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "file:seo.sqlite?mode=memory"));
  // " :memory:" is a file name too.
  std::filesystem::current_path(dir.path());
  { auto state = app::open_state(core::Settings{}, " :memory:"); }
  std::filesystem::current_path(cwd);
  EXPECT_TRUE(std::filesystem::exists(dir.path() / " :memory:"));
}

TEST(Pool, InMemoryDatabaseSurvivesIdleAndLifetimeLimits) {
  PoolOptions options;
  // Zero limits would let the pool close every connection as soon as it goes back. For ":memory:"
  // that would discard the database, so the kv reads below can pass only if that connection is
  // kept.
  options.idle_timeout = std::chrono::milliseconds(0);
  options.max_lifetime = std::chrono::milliseconds(0);
  auto pool = Pool::open(":memory:", options);
  {
    auto conn = pool->acquire();
    migrate(*conn);
  }
  // The repeated read goes through another acquire and release after the write.
  kv_set(*pool, "k", "v");
  EXPECT_EQ(kv_get(*pool, "k"), "v");
  EXPECT_EQ(kv_get(*pool, "k"), "v");
}

TEST(Pool, FileConnectionsAreRecycledAfterTheirLimits) {
  TempDir dir;
  PoolOptions options;
  // With a zero idle timeout, a connection returned to this file-backed pool is expected to be
  // closed before the next acquire.
  options.idle_timeout = std::chrono::milliseconds(0);
  auto pool = Pool::open(dir.file("a.sqlite"), options);
  {
    auto conn = pool->acquire();
    migrate(*conn);
    // A temporary table lives only as long as the connection that made it.
    conn->exec("CREATE TEMP TABLE first_connection (x INTEGER)");
  }
  auto conn = pool->acquire();
  // The idle one was closed and a new one opened.
  EXPECT_EQ(
      scalar(*conn, "SELECT COUNT(*) FROM temp.sqlite_master WHERE name = 'first_connection'"), 0);
  // The kv table from migrate is still there, because it lives in the file rather than in the
  // closed connection.
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'kv'"), 1);
}

TEST(Pool, WaitsForAFreeConnectionThenTimesOut) {
  PoolOptions options;
  // The wait is kept to 50 ms so the expected failure arrives quickly.
  options.acquire_timeout = std::chrono::milliseconds(50);
  auto pool = Pool::open(":memory:", options);
  auto held = pool->acquire();
  // While `held` is out, the in-memory pool has no other connection to give, so this acquire waits
  // the 50 ms and then throws DbError.
  EXPECT_THROW(pool->acquire(), core::DbError);
}

TEST(Transaction, RollsBackUnlessCommitted) {
  auto pool = Pool::open(":memory:");
  auto conn = pool->acquire();
  conn->exec("CREATE TABLE t (x INTEGER)");
  {
    // The block ends without commit, so the destructor rolls the insert back and the count stays
    // 0.
    Transaction tx(*conn, Transaction::Mode::Immediate);
    conn->execute("INSERT INTO t VALUES (?)", 1);
  }
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM t"), 0);
  {
    // Default mode; after commit the destructor must leave the committed row alone.
    Transaction tx(*conn);
    conn->execute("INSERT INTO t VALUES (?)", 2);
    tx.commit();
  }
  EXPECT_EQ(scalar(*conn, "SELECT COUNT(*) FROM t"), 1);
}

}  // namespace
}  // namespace kestrune::db
