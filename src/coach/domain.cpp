/*
 * Applies the shared report-domain cleaning, substituting the built-in default whenever cleaning
 * yields nothing.
 */
#include "coach/domain.hpp"

#include "core/text.hpp"

namespace kestrune::coach {

std::string normalize_coach_domain(std::string_view text) {
  std::string domain = core::clean_report_domain(text);
  if (domain.empty()) return std::string(k_default_coach_domain);
  return domain;
}

}  // namespace kestrune::coach
