// The JSON form of a site as the admin API answers it.
#include "sites/sites_json.hpp"

#include <gtest/gtest.h>

namespace kestrune::sites {
namespace {

TEST(SiteJson, MembersInDeclaredOrder) {
  db::Site s;
  s.id = 3;
  s.domain = "a.com";
  s.created_at = 9;
  EXPECT_EQ(
      site_to_json(s),
      R"({"id":3,"domain":"a.com","gsc_property":null,"brand_terms":[],"competitors":[],"created_at":9})");
  s.gsc_property = "sc-domain:a.com";
  s.brand_terms = {"A \"x\""};
  EXPECT_EQ(
      site_to_json(s),
      R"({"id":3,"domain":"a.com","gsc_property":"sc-domain:a.com","brand_terms":["A \"x\""],"competitors":[],"created_at":9})");
}

}  // namespace
}  // namespace kestrune::sites
