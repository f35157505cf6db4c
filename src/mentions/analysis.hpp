// What one engine answer says about one site: brand named, site cited, the brand's rank among
// the competitors named, and the URLs the answer holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sites.hpp"
#include "mentions/engines.hpp"

namespace kestrune::mentions {

struct AnswerAnalysis {
  bool mentioned = false;  // a brand term occurs in the text, or the answer cites the site
  bool cited = false;      // one of `urls` lies on the site's domain or a subdomain of it
  // 1 + the number of named competitors whose first occurrence starts before the brand's; none
  // when no brand term (the site's domain counts as one) occurs in the text.
  std::optional<std::int64_t> brand_rank;
  std::vector<std::string> competitors;  // the site's competitors named, in the site's order
  std::vector<std::string> urls;         // the answer's URLs, each once, at most 50
};

// The most URLs an analysis keeps.
inline constexpr std::size_t k_max_answer_urls = 50;

// Analyses `answer` (valid UTF-8) for `site`: its domain, brand terms and competitors. Pure
// computation; never fails.
AnswerAnalysis analyze_answer(const db::Site& site, const EngineAnswer& answer);

// The byte offset at which `term`, trimmed of Unicode white space, first occurs in `text` as a
// whole word, ignoring letter case (Unicode simple case folding); none for an empty term. An end
// of the term that is alphanumeric must not touch a word character of the text (letter, mark,
// digit, connector punctuation); an end that is not ("C++") may touch anything.
std::optional<std::size_t> find_term(std::string_view text, std::string_view term);

// The URLs written in `text` (http:// or https://, case-sensitive, up to white space or one of
// ) ] > " ' ` ,), each without its trailing ".", ":" and ";", in order, duplicates kept.
std::vector<std::string> urls_in_text(std::string_view text);

}  // namespace kestrune::mentions
