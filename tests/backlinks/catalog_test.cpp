/*
 * Checks the built-in directory catalog: its JSON document, the entries parsed from it, and the
 * parser's refusals of malformed input. It also checks refresh_directory_catalog, which writes
 * each entry as a "catalog:"-keyed directory with no site. The refresh tests run on an in-memory
 * migrated pool and read rows back through rows(). They cover ids in catalog order, ids and
 * creation times kept across refreshes, hand edits overwritten, blocked domains skipped, and a
 * failure rolling the whole refresh back.
 */
#include "backlinks/catalog.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core/text.hpp"
#include "core/url.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"

namespace kestrune::backlinks {
namespace {

// Each test gets its own migrated, empty in-memory database.
std::shared_ptr<db::Pool> fresh_pool() {
  auto pool = db::Pool::open(":memory:");
  auto conn = pool->acquire();
  db::migrate(*conn);
  return pool;
}

struct Row {
  std::int64_t id;
  std::string key, domain, notes;
  std::int64_t created_at;
};

// Reads only catalog rows with no site, ordered by id. NULL notes come back as "<null>" so they
// compare with value_or("<null>").
std::vector<Row> rows(db::Pool& pool) {
  auto conn = pool.acquire();
  auto st = conn->prepare(
      "SELECT id, key, domain, COALESCE(notes, '<null>'), created_at FROM directories "
      "WHERE source = 'catalog' AND site_id IS NULL ORDER BY id");
  std::vector<Row> out;
  while (st.step())
    out.push_back(
        {st.get_int64(0), st.get_text(1), st.get_text(2), st.get_text(3), st.get_int64(4)});
  return out;
}

TEST(CatalogDocument, LayoutKeysAndSplits) {
  const auto doc = catalog_document();
  // Either key spacing is accepted, but the array layout with its two-space indent and the
  // trailing newline are fixed.
  ASSERT_TRUE(doc.starts_with("[\n  {\"key\": \"producthunt\"") ||
              doc.starts_with("[\n  {\"key\":\"producthunt\""));
  ASSERT_TRUE(doc.ends_with("}\n]\n"));
  const auto& entries = builtin_catalog();
  // The exact count and the keys at fixed positions pin the entry order, which the refresh turns
  // into ids.
  ASSERT_EQ(entries.size(), 106u);
  EXPECT_EQ(entries.front().key, "producthunt");
  EXPECT_EQ(entries[65].key, "awesome-selfhosted");
  EXPECT_EQ(entries[67].key, "awesome-privacy");
  EXPECT_EQ(entries.back().key, "threejs-showcase");

  std::map<std::string, int> category, cost, link, host;
  int with_notes = 0;
  std::set<std::string> keys;
  for (const auto& e : entries) {
    // Keys must be unique, since each row key is built from one.
    EXPECT_TRUE(keys.insert(e.key).second) << e.key;
    ++category[e.category];
    ++cost[e.cost];
    ++link[e.link];
    with_notes += e.notes.has_value();
    auto url = core::Url::parse(e.url);
    ASSERT_TRUE(url) << e.key;
    EXPECT_EQ(url->scheme(), "https") << e.key;
    // Hosts are normalized before counting, so spelling variants of one host count together.
    ++host[core::normalize_domain(url->hostname())];
  }
  EXPECT_EQ(category, (std::map<std::string, int>{{"launch", 15},
                                                  {"saas_directory", 8},
                                                  {"review", 5},
                                                  {"privacy", 6},
                                                  {"ai_tools", 8},
                                                  {"startup", 9},
                                                  {"dev", 10},
                                                  {"content", 6},
                                                  {"awesome_list", 6},
                                                  {"business", 4},
                                                  {"social", 7},
                                                  {"agency", 16},
                                                  {"eu_business", 6}}));
  EXPECT_EQ(cost, (std::map<std::string, int>{{"free", 81}, {"free_limited", 19}, {"paid", 6}}));
  EXPECT_EQ(link, (std::map<std::string, int>{{"unknown", 78}, {"nofollow", 22}, {"dofollow", 6}}));
  EXPECT_EQ(with_notes, 56);
  EXPECT_EQ(host["github.com"], 8);
  EXPECT_EQ(host["reddit.com"], 2);
  // Every host other than the two repeated ones is used by a single entry.
  for (const auto& [h, n] : host)
    if (h != "github.com" && h != "reddit.com") {
      EXPECT_EQ(n, 1) << h;
    }
}

TEST(CatalogDocument, GivenNamesAndNotes) {
  struct {
    const char* key;
    const char* name;
    const char* notes;  // nullptr: none
  } cases[] = {
      {"producthunt", "Product Hunt", "Launch day traffic; prepare a gallery and a maker comment."},
      {"show-hn", "Hacker News (Show HN)",
       "Title starts with 'Show HN:'; must be something people can try."},
      {"betalist", "BetaList", "Free queue is long; paid skips it."},
      {"capterra", "Capterra (Gartner Digital Markets)",
       "One free listing also feeds GetApp and Software Advice; clicks are paid."},
      {"getapp", "GetApp", "Comes with the Capterra listing."},
      {"themanifest", "The Manifest", "Comes with the Clutch profile."},
      {"wikidata", "Wikidata", "Only if notable; feeds knowledge panels and AI answers."},
      {"github", "GitHub (org + repos)", "Website field on the org and every repo."},
      {"taaft", "There's An AI For That", nullptr},
      {"css-design-awards", "CSS Design Awards",
       "UI, UX, and Innovation award submission for the 3D Gallery."},
      {"threejs-showcase", "Three.js Featured Projects",
       "Submit the Quarnholt 3D Gallery to the official Three.js community projects repository."},
  };
  std::map<std::string, const CatalogEntry*> by_key;
  for (const auto& e : builtin_catalog()) by_key[e.key] = &e;
  for (const auto& c : cases) {
    ASSERT_TRUE(by_key.count(c.key)) << c.key;
    EXPECT_EQ(by_key[c.key]->name, c.name);
    EXPECT_EQ(by_key[c.key]->notes, c.notes ? std::optional<std::string>(c.notes) : std::nullopt)
        << c.key;
  }
}

TEST(CatalogDocument, ParserRefusesMalformedEntries) {
  // In order: link missing, key duplicated, key not a string, notes not a string, an object
  // instead of an array, and truncated text.
  const char* bad[] = {
      R"([{"key":"a","name":"A","url":"https://a.com","category":"launch","cost":"free"}])",
      R"([{"key":"a","key":"b","name":"A","url":"https://a.com","category":"launch","cost":"free","link":"unknown"}])",
      R"([{"key":1,"name":"A","url":"https://a.com","category":"launch","cost":"free","link":"unknown"}])",
      R"([{"key":"a","name":"A","url":"https://a.com","category":"launch","cost":"free","link":"unknown","notes":3}])",
      R"({"key":"a"})",
      "[",
  };
  for (const char* doc : bad) EXPECT_THROW(parse_catalog(doc), std::runtime_error) << doc;
  // A null notes value reads as none, and an unknown field is ignored.
  auto ok = parse_catalog(
      R"([{"key":"a","name":"A","url":"https://a.com","category":"launch","cost":"free","link":"unknown","notes":null,"extra":1}])");
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_FALSE(ok[0].notes);
}

TEST(CatalogRefresh, FreshDatabaseGetsEveryEntryInOrder) {
  auto pool = fresh_pool();
  refresh_directory_catalog(*pool);
  const auto r = rows(*pool);
  ASSERT_EQ(r.size(), 106u);
  const auto& entries = builtin_catalog();
  for (std::size_t i = 0; i < r.size(); ++i) {
    // On a fresh database ids start at 1 and follow catalog order, and each key gets the
    // "catalog:" prefix.
    EXPECT_EQ(r[i].id, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(r[i].key, "catalog:" + entries[i].key);
    EXPECT_EQ(r[i].notes, entries[i].notes.value_or("<null>"));
  }
  EXPECT_EQ(r[0].domain, "producthunt.com");
  EXPECT_EQ(r[1].domain, "news.ycombinator.com");
}

TEST(CatalogRefresh, SecondRefreshKeepsIdsAndCreationAndRestoresHandEdits) {
  using namespace std::chrono;
  auto pool = fresh_pool();
  // The clock reads 1000 s for the first refresh and 2000 s for the second. Every created_at
  // staying 1000 shows that the second refresh updates rows rather than inserting them.
  core::set_clock_for_tests([] { return system_clock::time_point(seconds(1000)); });
  refresh_directory_catalog(*pool);
  {
    auto conn = pool->acquire();
    conn->exec("UPDATE directories SET name = 'edited', notes = 'x' WHERE key = 'catalog:taaft'");
    // A listing on directory 3 ties a site to an id that the refresh must keep.
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.com', 0)");
    conn->exec(
        "INSERT INTO listings (site_id, directory_id, status, updated_at) VALUES "
        "(1, 3, 'live', 0)");
  }
  core::set_clock_for_tests([] { return system_clock::time_point(seconds(2000)); });
  refresh_directory_catalog(*pool);
  core::set_clock_for_tests(nullptr);
  const auto r = rows(*pool);
  ASSERT_EQ(r.size(), 106u);
  for (const auto& row : r) EXPECT_EQ(row.created_at, 1000) << row.key;
  auto conn = pool->acquire();
  auto st =
      conn->prepare("SELECT name, notes IS NULL FROM directories WHERE key = 'catalog:taaft'");
  ASSERT_TRUE(st.step());
  // The hand edit is overwritten: the name goes back to the catalog's and the notes back to NULL.
  EXPECT_EQ(st.get_text(0), "There's An AI For That");
  EXPECT_EQ(st.get_int64(1), 1);
  auto listing = conn->prepare("SELECT status FROM listings WHERE directory_id = 3");
  ASSERT_TRUE(listing.step());
  EXPECT_EQ(listing.get_text(0), "live");
}

TEST(CatalogRefresh, BlockedDomainsAndTheirSubdomainsAreSkipped) {
  struct {
    const char* blocked;
    std::size_t written;
    const char* skipped_key;  // an entry that must be missing
  } cases[] = {
      {"github.com", 98, "catalog:awesome-rust"},
      {"google.com", 105, "catalog:google-business"},
      {"ycombinator.com", 105, "catalog:show-hn"},
      {"hunt.com", 106, nullptr},  // producthunt.com merely ends with the text
  };
  for (const auto& c : cases) {
    auto pool = fresh_pool();
    {
      auto conn = pool->acquire();
      conn->execute("INSERT INTO blocked_domains (domain, created_at) VALUES (?, 0)", c.blocked);
    }
    refresh_directory_catalog(*pool);
    const auto r = rows(*pool);
    EXPECT_EQ(r.size(), c.written) << c.blocked;
    if (c.skipped_key) {
      for (const auto& row : r) EXPECT_NE(row.key, c.skipped_key) << c.blocked;
    }
  }
}

TEST(CatalogRefresh, FailingUpsertLeavesDirectoriesAsTheyWere) {
  auto pool = fresh_pool();
  refresh_directory_catalog(*pool);
  {
    auto conn = pool->acquire();
    conn->exec("UPDATE directories SET name = 'edited' WHERE id = 1");
    // The trigger aborts the upsert of one entry partway through the refresh.
    conn->exec(
        "CREATE TRIGGER refuse_wikidata BEFORE UPDATE ON directories "
        "WHEN NEW.key = 'catalog:wikidata' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  }
  EXPECT_THROW(refresh_directory_catalog(*pool), db::DbError);
  auto conn = pool->acquire();
  auto st = conn->prepare("SELECT name FROM directories WHERE id = 1");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_text(0), "edited");  // the refresh's earlier upserts were rolled back
}

}  // namespace
}  // namespace kestrune::backlinks
