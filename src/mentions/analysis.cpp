#include "mentions/analysis.hpp"

#include <re2/re2.h>

#include <algorithm>
#include <unordered_set>

#include "core/text.hpp"
#include "core/unicode.hpp"
#include "core/url.hpp"

namespace kestrune::mentions {

namespace {

// RE2's \s is ASCII-only, so the Unicode White_Space characters are written out.
constexpr const char* k_url_pattern =
    "https?://[^\\x{9}-\\x{D}\\x{20}\\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
    "\\x{202F}\\x{205F}\\x{3000})\\]>\"'`,]+";

const RE2& url_pattern() {
  static const RE2 pattern(k_url_pattern);  // compiled once, thread-safe, then shared
  return pattern;
}

// The host an entry names: the host of an absolute URL that has one, else the trimmed entry;
// ASCII letters lower-cased either way.
std::string entry_host(std::string_view entry) {
  if (const auto url = core::Url::parse(entry); url && !url->hostname().empty())
    return core::ascii_lower(url->hostname());
  return core::ascii_lower(core::trim_ws(entry));
}

// True when no word character of `text` touches the match [begin, end) on a side where the
// term's end character is alphanumeric.
bool whole_word(std::string_view text, std::size_t begin, std::size_t end, bool check_left,
                bool check_right) {
  if (check_left && begin > 0 && core::is_word_char(core::code_point_before(text, begin).value))
    return false;
  if (check_right && end < text.size() && core::is_word_char(core::code_point_at(text, end).value))
    return false;
  return true;
}

}  // namespace

std::optional<std::size_t> find_term(std::string_view text, std::string_view term) {
  const std::string_view trimmed = core::trim_ws(term);
  if (trimmed.empty()) return std::nullopt;
  const bool check_left = core::is_alphanumeric(core::code_point_at(trimmed, 0).value);
  const bool check_right =
      core::is_alphanumeric(core::code_point_before(trimmed, trimmed.size()).value);

  RE2::Options options;
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  const RE2 pattern(RE2::QuoteMeta(re2::StringPiece(trimmed.data(), trimmed.size())), options);
  if (!pattern.ok()) return std::nullopt;

  std::size_t from = 0;
  re2::StringPiece match;
  while (from <= text.size() &&
         pattern.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    const auto begin = static_cast<std::size_t>(match.data() - text.data());
    const std::size_t end = begin + match.size();
    if (whole_word(text, begin, end, check_left, check_right)) return begin;
    if (begin >= text.size()) break;
    from = begin + core::code_point_at(text, begin).length;  // again from the next character
  }
  return std::nullopt;
}

std::vector<std::string> urls_in_text(std::string_view text) {
  std::vector<std::string> urls;
  const RE2& pattern = url_pattern();
  re2::StringPiece match;
  std::size_t from = 0;
  while (from < text.size() && pattern.Match(text, from, text.size(), RE2::UNANCHORED, &match, 1)) {
    from = static_cast<std::size_t>(match.data() - text.data()) + match.size();  // never empty
    std::string_view url(match.data(), match.size());
    while (!url.empty() && (url.back() == '.' || url.back() == ':' || url.back() == ';'))
      url.remove_suffix(1);
    urls.emplace_back(url);
  }
  return urls;
}

AnswerAnalysis analyze_answer(const db::Site& site, const EngineAnswer& answer) {
  AnswerAnalysis result;

  // URLs: the engine's first, then those written in the text; each once, at most 50.
  std::unordered_set<std::string_view> seen;
  std::vector<std::string> found = urls_in_text(answer.text);
  auto keep = [&](const std::string& url) {
    if (result.urls.size() == k_max_answer_urls) return;
    if (seen.insert(url).second) result.urls.push_back(url);
  };
  result.urls.reserve(std::min(k_max_answer_urls, answer.urls.size() + found.size()));
  for (const auto& url : answer.urls) keep(url);
  for (const auto& url : found) keep(url);

  // Brand: the first occurrence of any brand term, the domain included.
  std::optional<std::size_t> brand;
  auto see_brand = [&](std::string_view term) {
    const auto at = find_term(answer.text, term);
    if (at && (!brand || *at < *brand)) brand = at;
  };
  for (const auto& term : site.brand_terms) see_brand(term);
  see_brand(site.domain);

  for (const auto& url : result.urls) {
    if (core::is_domain_or_subdomain(entry_host(url), site.domain)) {
      result.cited = true;
      break;
    }
  }

  std::int64_t ahead = 0;
  for (const auto& competitor : site.competitors) {
    const auto at = find_term(answer.text, competitor);
    if (!at) continue;
    result.competitors.push_back(competitor);
    if (brand && *at < *brand) ++ahead;
  }

  if (brand) result.brand_rank = 1 + ahead;
  result.mentioned = brand.has_value() || result.cited;
  return result;
}

}  // namespace kestrune::mentions
