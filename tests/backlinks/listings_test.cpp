// Reading a directory as one site sees it, and its JSON answer: defaults of an untouched catalog
// row, another site's view, authority joins, the stored link list's forms and the member order.
#include "backlinks/listings.hpp"

#include <gtest/gtest.h>

#include "app/open_state.hpp"
#include "backlinks/backlinks_json.hpp"
#include "core/text.hpp"
#include "db/pool.hpp"
#include "support/temp_dir.hpp"

namespace kestrune::backlinks {
namespace {

// Each test gets a fresh database in its own temporary directory. Two sites and a custom directory
// with id 500, owned by site 1, are added on top of the rows the opened state already holds. The
// tests read those existing rows by id 1, 2 and 3.
class ListingsTest : public ::testing::Test {
 protected:
  ListingsTest() {
    state = app::open_state({}, dir.file("seo.sqlite"));
    exec(
        "INSERT INTO sites (id, domain, created_at) VALUES (1, 'a.example', 0), "
        "(2, 'b.example', 0);"
        "INSERT INTO directories (id, key, site_id, name, url, domain, category, cost, link, "
        "source, created_at) VALUES (500, 'custom:1:x', 1, 'Own', 'https://own.org/', "
        "'own.org', 'other', 'unknown', 'unknown', 'custom', 0)");
  }
  void exec(const std::string& sql) {
    auto conn = state.db->acquire();
    conn->exec(sql);
  }
  // Gives the literal "none" when the site sees no such row, so a missing row fails a string
  // comparison instead of dereferencing an empty result.
  std::string json_of(std::int64_t site_id, std::int64_t id) {
    const auto row = get_directory_row(*state.db, site_id, id);
    return row ? directory_row_to_json(*row) : "none";
  }

  testing::TempDir dir;
  core::AppState state;
};

TEST_F(ListingsTest, AnUntouchedCatalogRowAndTheMemberOrder) {
  EXPECT_EQ(
      json_of(1, 1),
      R"({"id":1,"name":"Product Hunt","url":"https://www.producthunt.com/",)"
      R"("domain":"producthunt.com","category":"launch","cost":"free","link":"nofollow",)"
      R"("notes":"Launch day traffic; prepare a gallery and a maker comment.","source":"catalog",)"
      R"("authority":null,"authority_rank":null,"status":"todo","product":null,"listing_url":null,)"
      R"("listing_notes":null,"link_found":null,"link_rel":null,"checked_at":null,)"
      R"("check_error":null,"target_url":null,"links":[],"target_linked":null})");
}

// Both sites hold a listing for directory 2, so each read must pick the asking site's listing.
// Authority rows join on the directory's domain, one with a score and one with only a rank.
TEST_F(ListingsTest, EachSiteSeesItsOwnListingAndOnlyItsOwnDirectories) {
  exec(
      "INSERT INTO listings (site_id, directory_id, status, product, listing_url, notes, "
      "link_found, link_rel, checked_at, check_error, target_url, link_targets, target_linked, "
      "updated_at) VALUES (1, 2, 'live', 'P', 'https://news.ycombinator.com/item?id=1', 'n', 1, "
      "'dofollow', 7, NULL, 'https://a.example/', "
      "'[{\"url\":\"https://a.example/\",\"rel\":\"dofollow\",\"anchor\":\"A\",\"extra\":1}]', 1, "
      "7), (2, 2, 'lost', NULL, NULL, NULL, 0, NULL, 8, 'x', NULL, '[]', 0, 8);"
      "INSERT INTO authority (domain, score, rank, checked_at) VALUES "
      "('news.ycombinator.com', 7, 12, 0), ('indiehackers.com', NULL, 99, 0)");
  const auto a = get_directory_row(*state.db, 1, 2);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, "live");
  EXPECT_EQ(a->authority, 7.0);  // an INTEGER score reads as a number
  EXPECT_EQ(a->authority_rank, 12);
  ASSERT_EQ(a->links.size(), 1u);  // the extra member is dropped
  EXPECT_EQ(a->links[0], (FoundLink{"https://a.example/", "dofollow", "A"}));
  EXPECT_EQ(a->target_linked, true);

  // Site 2's listing stores link_found as 0 and link_targets as '[]', which read back as false and
  // as no links.
  const auto b = get_directory_row(*state.db, 2, 2);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->status, "lost");
  EXPECT_EQ(b->link_found, false);
  EXPECT_TRUE(b->links.empty());

  // A NULL score with a rank: no authority, the rank.
  const auto c = get_directory_row(*state.db, 1, 3);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->domain, "indiehackers.com");
  EXPECT_FALSE(c->authority);
  EXPECT_EQ(c->authority_rank, 99);

  // Row 500 belongs to site 1, so only site 1 sees it; site 2 gets nothing for it, the same as for
  // an id no row has.
  EXPECT_TRUE(get_directory_row(*state.db, 1, 500));
  EXPECT_FALSE(get_directory_row(*state.db, 2, 500));
  EXPECT_FALSE(get_directory_row(*state.db, 1, 9999));
}

// Each bad link list goes into a lone listings row for site 1 and directory 1, so the throw can
// only come from decoding that one value.
TEST_F(ListingsTest, ARowThatDoesNotDecodeIsADatabaseError) {
  const char* bad[] = {
      R"([{"url":"u","rel":"r"}])",                         // anchor missing
      R"([{"url":"u","rel":"r","anchor":1}])",              // not a string
      R"([{"url":"u","rel":"r","anchor":"a","url":"v"}])",  // a member twice
      R"({"url":"u"})",                                     // not an array
      "not json",
  };
  for (const char* links : bad) {
    // Clearing first leaves exactly one listing, this turn's, when the row is read.
    exec("DELETE FROM listings");
    auto conn = state.db->acquire();
    conn->execute(
        "INSERT INTO listings (site_id, directory_id, link_targets, updated_at) VALUES (1, 1, ?, "
        "0)",
        links);
    EXPECT_THROW(get_directory_row(*state.db, 1, 1), core::DbError) << links;
  }
  // A value of another storage class where a number belongs.
  exec("UPDATE listings SET link_targets = NULL, checked_at = 'yesterday'");
  EXPECT_THROW(get_directory_row(*state.db, 1, 1), core::DbError);
  // With the text gone the same row reads again, which shows the NULL link list decodes and the
  // earlier throw came from checked_at.
  exec("UPDATE listings SET checked_at = NULL");
  EXPECT_TRUE(get_directory_row(*state.db, 1, 1));
}

// Scores 9 and 2.5 put their directories first, highest score first. The NULL score of
// indiehackers.com counts as unscored, so from the third row on only the lowercased name orders
// the list.
TEST_F(ListingsTest, TheListPutsScoredDirectoriesFirstThenNamesWithoutCase) {
  exec(
      "INSERT INTO authority (domain, score, rank, checked_at) VALUES ('own.org', 2.5, 1, 0), "
      "('producthunt.com', 9, 1, 0), ('indiehackers.com', NULL, 3, 0)");
  const auto rows = list_directories(*state.db, 1);
  ASSERT_EQ(rows.size(), 107u);
  EXPECT_EQ(rows[0].name, "Product Hunt");
  EXPECT_EQ(rows[1].name, "Own");
  // Starts at 3 so the first comparison is rows[2] against rows[3], leaving out the two scored
  // rows.
  for (std::size_t i = 3; i < rows.size(); ++i) {
    EXPECT_LE(core::ascii_lower(rows[i - 1].name), core::ascii_lower(rows[i].name));
  }
  // Site 2 lacks only site 1's custom row 500, hence one row fewer.
  EXPECT_EQ(list_directories(*state.db, 2).size(), 106u);
}

}  // namespace
}  // namespace kestrune::backlinks
