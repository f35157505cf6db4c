#include <gtest/gtest.h>

#include <chrono>

#include "core/text.hpp"
#include "db/kv.hpp"
#include "db/migrate.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"

namespace kestrune::db {
namespace {

class KvSites : public ::testing::Test {
 protected:
  void SetUp() override {
    m_pool = Pool::open(":memory:");
    auto conn = m_pool->acquire();
    migrate(*conn);
  }
  void TearDown() override { core::set_clock_for_tests(nullptr); }
  void add(const char* domain, const char* terms = "[]") {
    auto conn = m_pool->acquire();
    conn->execute("INSERT INTO sites (domain, brand_terms, created_at) VALUES (?, ?, 7)", domain,
                  terms);
  }
  std::shared_ptr<Pool> m_pool;
};

TEST_F(KvSites, KvSetInsertsThenReplacesWithNewStamp) {
  using namespace std::chrono;
  EXPECT_EQ(kv_get(*m_pool, "job:gsc"), std::nullopt);
  core::set_clock_for_tests([] { return system_clock::time_point(seconds(1000)); });
  kv_set(*m_pool, "job:gsc", "1");
  core::set_clock_for_tests([] { return system_clock::time_point(seconds(2000)); });
  kv_set(*m_pool, "job:gsc", "2");
  kv_set(*m_pool, "empty", "");
  EXPECT_EQ(kv_get(*m_pool, "job:gsc"), "2");
  EXPECT_EQ(kv_get(*m_pool, "empty"), "");
  auto conn = m_pool->acquire();
  auto st = conn->prepare("SELECT COUNT(*), MAX(updated_at) FROM kv WHERE key = 'job:gsc'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.get_int64(0), 1);
  EXPECT_EQ(st.get_int64(1), 2000);
}

TEST_F(KvSites, GetSiteNormalisesItsArgument) {
  add("example.com", "[\"Example\"]");
  auto site = get_site(*m_pool, "  HTTPS://WWW.Example.com/ ");
  ASSERT_TRUE(site);
  EXPECT_EQ(site->domain, "example.com");
  EXPECT_EQ(site->brand_terms, std::vector<std::string>{"Example"});
  EXPECT_FALSE(get_site(*m_pool, "///"));
  EXPECT_FALSE(get_site(*m_pool, "other.com"));
}

TEST_F(KvSites, ListSitesInByteOrder) {
  EXPECT_TRUE(list_sites(*m_pool).empty());
  for (const char* d : {"b.com", "a.com", "Z.com", "aa.com"}) add(d);
  std::vector<std::string> domains;
  for (const auto& s : list_sites(*m_pool)) domains.push_back(s.domain);
  EXPECT_EQ(domains, (std::vector<std::string>{"Z.com", "a.com", "aa.com", "b.com"}));
}

TEST_F(KvSites, ASiteRegisteredAgainIsTheDeletedOneOnlyWithItsDomainAndSecond) {
  // SQLite gives the id of a deleted last row to the next one: the domain and created_at tell
  // the rows apart, and a site registered again under its domain in the same second is the same.
  const struct {
    const char* domain;
    std::int64_t created_at;
    bool same;
  } later_sites[] = {{"a.com", 7, true}, {"a.com", 8, false}, {"b.com", 7, false}};
  for (const auto& later : later_sites) {
    SCOPED_TRACE(std::string(later.domain) + " at " + std::to_string(later.created_at));
    add("a.com");
    const Site old_site = *get_site(*m_pool, "a.com");
    {
      auto conn = m_pool->acquire();
      EXPECT_TRUE(site_unchanged(*conn, old_site));
      conn->exec("DELETE FROM sites");
      EXPECT_FALSE(site_unchanged(*conn, old_site));
      conn->execute("INSERT INTO sites (domain, created_at) VALUES (?, ?)", later.domain,
                    later.created_at);
    }
    ASSERT_EQ(get_site(*m_pool, later.domain)->id, old_site.id);
    auto conn = m_pool->acquire();
    EXPECT_EQ(site_unchanged(*conn, old_site), later.same);
    conn->exec("DELETE FROM sites");
  }
}

TEST_F(KvSites, UndecodableTermsFailWithDatabaseError) {
  add("a.com", "[1]");
  add("b.com", "not json");
  EXPECT_THROW(get_site(*m_pool, "a.com"), DbError);
  EXPECT_THROW(get_site(*m_pool, "b.com"), DbError);
  EXPECT_THROW(list_sites(*m_pool), DbError);
}

TEST_F(KvSites, DeletingASiteCascadesButKeepsCatalogAndKv) {
  add("a.com");
  auto conn = std::make_optional(m_pool->acquire());
  (*conn)->exec(
      "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, source,"
      " created_at) VALUES (1, 'catalog:x', NULL, 'X', 'https://x.com', 'x.com', 'launch', 'free',"
      " 'unknown', 'catalog', 0), (2, 'custom:y', 1, 'Y', 'https://y.com', 'y.com', 'launch',"
      " 'free', 'unknown', 'custom', 0);"
      "INSERT INTO listings (site_id, directory_id, updated_at) VALUES (1, 1, 0), (1, 2, 0);"
      "INSERT INTO prompts (id, site_id, prompt, created_at) VALUES (1, 1, 'q', 0);"
      "INSERT INTO mention_runs (id, site_id, started_at) VALUES (1, 1, 0);"
      "INSERT INTO mention_results (run_id, prompt_id, engine, model, created_at) VALUES"
      " (1, 1, 'e', 'm', 0);"
      "INSERT INTO gsc_rows VALUES (1, '2026-01-01', 'q', 'p', 1, 2, 3.0);"
      "INSERT INTO kv VALUES ('sitemap:1', 'https://a.com/sitemap.xml', 0);");
  EXPECT_THROW((*conn)->exec("INSERT INTO sites (domain, created_at) VALUES ('a.com', 0)"),
               DbError);
  EXPECT_THROW(
      (*conn)->exec("INSERT INTO prompts (site_id, prompt, created_at) VALUES (1, 'q', 0)"),
      DbError);
  (*conn)->exec("DELETE FROM sites WHERE id = 1");
  for (const char* table : {"listings", "prompts", "mention_runs", "mention_results", "gsc_rows"}) {
    auto st = (*conn)->prepare(std::string("SELECT COUNT(*) FROM ") + table);
    st.step();
    EXPECT_EQ(st.get_int64(0), 0) << table;
  }
  {
    auto st = (*conn)->prepare("SELECT group_concat(key) FROM directories");
    st.step();
    EXPECT_EQ(st.get_text(0), "catalog:x");
  }
  conn.reset();  // the in-memory pool has a single connection
  EXPECT_EQ(kv_get(*m_pool, "sitemap:1"), "https://a.com/sitemap.xml");
}

}  // namespace
}  // namespace kestrune::db
