/*
 * Checks select_offers, which ranks the four catalog offers into one primary and three secondary
 * offers from a monthly SaaS total, a video flag and a design score, and checks the catalog texts
 * those offers carry. Also checks build_cold_pitch, which turns the same findings and a chosen
 * offer into an outreach message whose pain clause lists the detected problems in a fixed order.
 * The pitch_for helper rebuilds that message around a given pain clause and offer name, so each
 * pitch case varies only those two parts.
 */
#include "opportunities/offers.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::opportunities {
namespace {

using Strings = std::vector<std::string>;

// Flattens a selection into titles, primary first, so a whole ranking compares in one check.
Strings titles(const OfferSelection& s) {
  Strings out{s.primary.title};
  for (const auto& o : s.secondary) out.push_back(o.title);
  return out;
}

// Rows are tried in order and the first that applies decides. A total of 500 or more puts the
// migration first, even without video. Otherwise, no video puts the video retainer first.
// Otherwise the sprint leads, with the migration ahead of the retainer only when the design score
// is above 60. The guild offer is last in every case.
TEST(SelectOffers, TheFirstRowThatAppliesPlacesTheFourOffers) {
  const struct {
    std::string name;
    std::uint32_t total;
    bool video;
    std::uint32_t design;
    Strings order;  // primary first
  } cases[] = {
      {"499 never makes the migration primary",
       499,
       true,
       75,
       {"Tamberlow", "Drovamir", "Pelisande", "Quarnholt Makers Guild"}},
      {"500 does", 500, true, 75, {"Drovamir", "Tamberlow", "Pelisande", "Quarnholt Makers Guild"}},
      {"big spend without video",
       950,
       false,
       0,
       {"Drovamir", "Tamberlow", "Pelisande", "Quarnholt Makers Guild"}},
      {"no video embed",
       0,
       false,
       75,
       {"Pelisande", "Tamberlow", "Drovamir", "Quarnholt Makers Guild"}},
      {"video, design 61",
       0,
       true,
       61,
       {"Tamberlow", "Drovamir", "Pelisande", "Quarnholt Makers Guild"}},
      {"video, design 60",
       0,
       true,
       60,
       {"Tamberlow", "Pelisande", "Drovamir", "Quarnholt Makers Guild"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles(select_offers(c.total, c.video, c.design)), c.order) << c.name;
  }
}

TEST(SelectOffers, TheCatalogTexts) {
  // With a 950 total the migration is primary, and the secondary order is sprint, retainer, guild.
  const OfferSelection s = select_offers(950, true, 75);
  const Offer& migration = s.primary;
  EXPECT_EQ(migration.price_eur, 18000u);
  EXPECT_EQ(migration.price_label, "\u20ac18,000 one-off (30 days)");
  // The yearly figure is 12 times the monthly total, 950 × 12 = 11400, printed without the
  // thousands separator the price labels use.
  EXPECT_EQ(
      migration.rationale,
      "Replace your \u20ac11400/year recurring SaaS tax with a single sovereign C++ binary on "
      "SQLite/PostgreSQL with 0 per-seat fees.");
  EXPECT_EQ(migration.deliverables.size(), 4u);
  EXPECT_EQ(migration.deliverables[1], "Self-hosted sovereign analytics (0 cookie banners)");
  const Offer& sprint = s.secondary[0];
  EXPECT_EQ(sprint.price_eur, 4500u);
  EXPECT_EQ(sprint.price_label, "\u20ac4,500 one-off (7\u201314 days)");
  const Offer& video = s.secondary[1];
  EXPECT_EQ(video.price_label, "\u20ac5,000 / month");
  EXPECT_EQ(video.deliverables.back(), "Social cutdowns for LinkedIn, YouTube, and X");
  const Offer& guild = s.secondary[2];
  EXPECT_EQ(guild.price_eur, 1500u);
  EXPECT_EQ(guild.price_label, "\u20ac500 \u2013 \u20ac5,000 / team seat");
  EXPECT_EQ(guild.deliverables,
            (Strings{"Full access to C++ & Sovereign Web Architecture masterclasses",
                     "Private code reviews & architecture clinics",
                     "Production-ready deployment templates and recipes"}));
  // A total of 0 still gives the migration its yearly figure.
  EXPECT_EQ(select_offers(0, false, 0).secondary[1].rationale.rfind("Replace your \u20ac0/year", 0),
            0u);
}

// Builds the expected message with the domain fixed to acme.com. The sender name and web address
// come from the header's constants, so only the pains and the offer name vary.
std::string pitch_for(const std::string& pains, const std::string& offer) {
  return "Hi there,\n\nWe recently audited acme.com using our sovereign diagnostic engine. While "
         "your core offering has clear traction, we identified several high-leverage growth "
         "bottlenecks \u2014 specifically " +
         pains +
         ".\n\nAt Quarnholt, we build sovereign, high-velocity digital products. We propose "
         "partnering via our " +
         offer +
         " to eliminate these leaks, deliver sub-second performance, and capture immediate "
         "conversions.\n\nWould you be open to a 10-minute walkthrough this Thursday to review "
         "the specific architecture findings?\n\nBest regards,\n" +
         std::string(k_pitch_sender_name) + "\nFounder & Lead Architect, Quarnholt\n" +
         std::string(k_pitch_web_address);
}

// The SaaS pain appears with a 950 total and is left out with 0. The video pain appears when the
// third argument is false, and the GEO pain when the fourth is false. They are joined by " and "
// in that order; with none of them, a generic mobile-conversion pain is used.
TEST(BuildColdPitch, PainsInOrderJoinedByAnd) {
  const std::string saas =
      "paying ~\u20ac950/mo (\u20ac11400/yr) in third-party SaaS seats that could easily run "
      "natively on your own server";
  const std::string video = "a text-heavy landing flow missing cinematic video explanations";
  const std::string geo =
      "zero GEO readiness (/llms.txt missing for Perplexity and ChatGPT crawlers)";
  const Offer sprint = select_offers(0, true, 75).primary;
  const Offer retainer = select_offers(0, false, 75).primary;
  // An offer is named by its bold title followed by its price label in brackets.
  const std::string sprint_named = "**Tamberlow** (\u20ac4,500 one-off (7\u201314 days))";
  const std::string retainer_named = "**Pelisande** (\u20ac5,000 / month)";

  EXPECT_EQ(build_cold_pitch("acme.com", 950, true, true, sprint), pitch_for(saas, sprint_named));
  EXPECT_EQ(build_cold_pitch("acme.com", 0, false, false, retainer),
            pitch_for(video + " and " + geo, retainer_named));
  EXPECT_EQ(build_cold_pitch("acme.com", 950, false, false, retainer),
            pitch_for(saas + " and " + video + " and " + geo, retainer_named));
  EXPECT_EQ(build_cold_pitch("acme.com", 0, true, true, sprint),
            pitch_for("friction points in mobile conversion rates", sprint_named));
  // The message ends on the web address itself, with no trailing newline.
  EXPECT_EQ(build_cold_pitch("acme.com", 0, true, true, sprint).back(), k_pitch_web_address.back());
}

}  // namespace
}  // namespace kestrune::opportunities
