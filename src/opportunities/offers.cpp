/*
 * Builds the four offers afresh on each call and orders them from three signals of a scan: the
 * monthly SaaS total, whether a video embed was found and the design score. It then writes the
 * outreach text, which lists the detected pains and names whichever offer the caller passes in as
 * primary. Every offer is a value, so callers may move or change the results freely.
 */
#include "opportunities/offers.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kestrune::opportunities {

namespace {

// The monthly SaaS euros at which the migration offer leads; compared with >=, so exactly 500
// already leads with it.
constexpr std::uint32_t k_migration_threshold_eur = 500;
// Design scores at or above this put the migration second behind the sprint; lower scores put the
// video retainer second.
constexpr std::uint32_t k_design_threshold = 61;

Offer website_sprint() {
  return {"Tamberlow",
          4500,
          "\u20ac4,500 one-off (7\u201314 days)",
          "Rapid transformation of your primary conversion funnel with custom UI, sub-second TTFB, "
          "and EAA 2025 compliance.",
          {"Pixel-perfect custom frontend design", "Zero bloated templates or slow page builders",
           "European Accessibility Act (EAA 2025) compliant",
           "Sub-second Largest Contentful Paint (LCP)"}};
}

Offer migration(std::uint32_t monthly_saas_total) {
  // The rationale quotes twelve months of the total; for example, 450 a month becomes 5400 a year
  // in the text.
  const std::uint32_t yearly = monthly_saas_total * 12;
  return {"Drovamir",
          18000,
          "\u20ac18,000 one-off (30 days)",
          fmt::format("Replace your \u20ac{}/year recurring SaaS tax with a single sovereign C++ "
                      "binary on SQLite/PostgreSQL with 0 per-seat fees.",
                      yearly),
          {"End-to-end C++ backend replacement on Boost.Beast and SQLite",
           "Self-hosted sovereign analytics (0 cookie banners)",
           "Native authentication, billing, and booking engine",
           "Single-binary deployable infrastructure"}};
}

Offer video_retainer() {
  return {
      "Pelisande",
      5000,
      "\u20ac5,000 / month",
      "Upgrade your static text pages to high-converting cinematic AI videos and dynamic "
      "product demonstrations.",
      {"4x High-fidelity cinematic product videos / month",
       "Multilingual voice cloning & AI dubbing", "Dynamic landing page interactive video player",
       "Social cutdowns for LinkedIn, YouTube, and X"}};
}

Offer training() {
  return {"Quarnholt Makers Guild",
          1500,
          "\u20ac500 \u2013 \u20ac5,000 / team seat",
          "Train internal engineering teams on Sovereign C++ architecture, Nuxt 4, and autonomous "
          "AI pipelines.",
          {"Full access to C++ & Sovereign Web Architecture masterclasses",
           "Private code reviews & architecture clinics",
           "Production-ready deployment templates and recipes"}};
}

}  // namespace

OfferSelection select_offers(std::uint32_t monthly_saas_total, bool has_video_embed,
                             std::uint32_t design_score) {
  // All four offers are built before the checks so each branch only moves them. The checks run in
  // priority order, so a high SaaS total wins over a missing video embed: total 600, no video and
  // design 30 still lead with the migration.
  Offer sprint = website_sprint();
  Offer move = migration(monthly_saas_total);
  Offer video = video_retainer();
  Offer guild = training();
  if (monthly_saas_total >= k_migration_threshold_eur) {
    return {std::move(move), {std::move(sprint), std::move(video), std::move(guild)}};
  }
  // Reached only when the SaaS total is below 500.
  if (!has_video_embed) {
    return {std::move(video), {std::move(sprint), std::move(move), std::move(guild)}};
  }
  // Here a video embed was found. A design score of 60 leads with the sprint and puts the video
  // retainer second; a score of 61 puts the migration second.
  if (design_score < k_design_threshold) {
    return {std::move(sprint), {std::move(video), std::move(move), std::move(guild)}};
  }
  return {std::move(sprint), {std::move(move), std::move(video), std::move(guild)}};
}

std::string build_cold_pitch(std::string_view domain, std::uint32_t monthly_saas_total,
                             bool has_video_embed, bool has_llms_txt, const Offer& primary) {
  std::vector<std::string> pains;
  // A zero total adds no SaaS pain. A total of 450 gives "paying ~€450/mo (€5400/yr) ...".
  if (monthly_saas_total != 0) {
    pains.push_back(fmt::format(
        "paying ~\u20ac{}/mo (\u20ac{}/yr) in third-party SaaS seats that could easily run "
        "natively on your own server",
        monthly_saas_total, monthly_saas_total * 12));
  }
  if (!has_video_embed)
    pains.emplace_back("a text-heavy landing flow missing cinematic video explanations");
  if (!has_llms_txt) {
    pains.emplace_back(
        "zero GEO readiness (/llms.txt missing for Perplexity and ChatGPT crawlers)");
  }
  // With all three pains the text reads "A and B and C". With none of them, a generic pain stands
  // in so the sentence still reads.
  const std::string pain_text = pains.empty() ? "friction points in mobile conversion rates"
                                              : fmt::format("{}", fmt::join(pains, " and "));
  const std::vector<std::string> lines = {
      "Hi there,",
      "",
      fmt::format("We recently audited {} using our sovereign diagnostic engine. While your core "
                  "offering has clear traction, we identified several high-leverage growth "
                  "bottlenecks \u2014 specifically {}.",
                  domain, pain_text),
      "",
      fmt::format("At Quarnholt, we build sovereign, high-velocity digital products. We propose "
                  "partnering via our **{}** ({}) to eliminate these leaks, deliver sub-second "
                  "performance, and capture immediate conversions.",
                  primary.title, primary.price_label),
      "",
      "Would you be open to a 10-minute walkthrough this Thursday to review the specific "
      "architecture findings?",
      "",
      "Best regards,",
      std::string(k_pitch_sender_name),
      "Founder & Lead Architect, Quarnholt",
      std::string(k_pitch_web_address),
  };
  // The empty strings in lines become blank lines. Joining with "\n" leaves no newline after the
  // final line.
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace kestrune::opportunities
