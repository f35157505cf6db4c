// Small views of the coach's results that several coach tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "coach/audit.hpp"
#include "coach/backlogs.hpp"

namespace kestrune::coach {

// The pillar scores of an audit, in pillar order.
inline std::vector<std::uint32_t> scores(const AuditReport& r) {
  std::vector<std::uint32_t> out;
  for (const auto& [name, score] : r.pillar_scores) out.push_back(score);
  return out;
}

// The ids of the articles, in order.
inline std::vector<std::string> ids(const std::vector<PillarArticle>& articles) {
  std::vector<std::string> out;
  for (const auto& a : articles) out.push_back(a.id);
  return out;
}

}  // namespace kestrune::coach
