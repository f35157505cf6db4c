// A registered site "example.com" whose pages, robots.txt and sitemaps a fake server on 127.0.0.1
// serves: the state's page-check client resolves example.com to the fake, and the site's stored
// sitemap URL is on http with the fake's port, so robots.txt comes from there too.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/open_state.hpp"
#include "core/app_state.hpp"
#include "db/pool.hpp"
#include "db/sites.hpp"
#include "sitemap/store.hpp"
#include "support/db_rows.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_clients.hpp"

namespace kestrune::testing {

inline std::string urlset(const std::vector<std::string>& locs) {
  std::string out =
      "<?xml version=\"1.0\"?>\n<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
  for (const auto& loc : locs) out += "<url><loc>" + loc + "</loc></url>\n";
  return out + "</urlset>";
}

inline std::string sitemap_index(const std::vector<std::string>& locs) {
  std::string out = "<sitemapindex>";
  for (const auto& loc : locs) out += "<sitemap><loc>" + loc + "</loc></sitemap>";
  return out + "</sitemapindex>";
}

class SiteFixture : public ::testing::Test {
 protected:
  explicit SiteFixture(core::Settings settings = {}) {
    state = app::open_state(std::move(settings), dir.file("seo.sqlite"));
    state.check_http = support::loopback_check_client({{"example.com", "127.0.0.1"}});
    auto conn = state.db->acquire();
    conn->exec("INSERT INTO sites (id, domain, created_at) VALUES (1, 'example.com', 0)");
  }

  db::Site site() { return *db::get_site(*state.db, "example.com"); }
  // http://example.com:{port}{path}
  std::string url(const std::string& path) const {
    return "http://example.com:" + std::to_string(fake.port()) + path;
  }
  void store_sitemap(const std::string& path) {
    sitemap::store_sitemap_url(*state.db, 1, url(path));
  }
  void exec(const std::string& sql) { support::exec_sql(*state.db, sql); }
  std::vector<std::string> column(const std::string& sql) {
    return support::column_texts(*state.db, sql);
  }

  support::FakeServer fake;
  TempDir dir;
  core::AppState state;
};

}  // namespace kestrune::testing
