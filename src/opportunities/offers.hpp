// The sales side of the opportunities scan: the fixed catalog of four offers, the choice of the
// one that leads, and the cold outreach e-mail that names the prospect's pains.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::opportunities {

// The name and web address that close the outreach e-mail.
inline constexpr std::string_view k_pitch_sender_name = "Elin Varga";
inline constexpr std::string_view k_pitch_web_address = "https://example.com";

struct Offer {
  std::string title;
  std::uint32_t price_eur = 0;
  std::string price_label;
  std::string rationale;
  std::vector<std::string> deliverables;

  friend bool operator==(const Offer&, const Offer&) = default;
};

struct OfferSelection {
  Offer primary;
  std::vector<Offer> secondary;  // always three, the training offer last
};

// Places the four offers (the migration offer's rationale holds the yearly SaaS tax, 12 times
// `monthly_saas_total`): a monthly total of 500 or more leads with the migration; below that, no
// video embed leads with the video retainer; otherwise the website sprint leads, followed by the
// migration when `design_score` is 61 or more, else by the video retainer.
OfferSelection select_offers(std::uint32_t monthly_saas_total, bool has_video_embed,
                             std::uint32_t design_score);

// The outreach e-mail (lines joined by "\n", none after the last) naming `domain`, the pains
// found (SaaS spend when the total is not 0, no video embed, no /llms.txt; joined by " and ";
// "friction points in mobile conversion rates" when there is none) and the `primary` offer.
std::string build_cold_pitch(std::string_view domain, std::uint32_t monthly_saas_total,
                             bool has_video_embed, bool has_llms_txt, const Offer& primary);

}  // namespace kestrune::opportunities
