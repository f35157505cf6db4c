#include "api/request_head.hpp"

#include <algorithm>
#include <string>

#include "core/text.hpp"

namespace kestrune::api {

// The length of the request head at the start of `data`, through the empty line that ends it,
// where a line ends in "\r\n" or in a bare "\n"; npos while it is incomplete. The search starts
// at `from`, which must not be past a line end whose next bytes were not yet seen.
std::size_t head_length(std::string_view data, std::size_t from) {
  for (auto i = data.find('\n', from); i != std::string_view::npos; i = data.find('\n', i + 1)) {
    auto rest = data.substr(i + 1);
    if (core::starts_with(rest, "\n")) return i + 2;
    if (core::starts_with(rest, "\r\n")) return i + 3;
  }
  return std::string_view::npos;
}

// The head with every line ended by "\r\n", as the parser requires: a bare "\n" ends a line as
// well, while a bare "\r" is left in place for the parser to refuse.
std::string with_crlf_lines(std::string_view head) {
  std::string out;
  out.reserve(head.size() + 32);
  for (std::size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n' && (i == 0 || head[i - 1] != '\r')) out += '\r';
    out += head[i];
  }
  return out;
}

// The header fields of a request head (the parser accepted it; lines end in "\r\n") in order: the
// name, and the value without the blanks after the colon but with any trailing blanks kept.
Fields raw_fields(std::string_view head) {
  Fields fields;
  auto line_end = head.find("\r\n");
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    auto line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
      value.remove_prefix(1);
    fields.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return fields;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when a Content-Length reads as a decimal number (an optional "+", then digits) above the
// body limit; such a request is refused before anything else, even where the parser would not
// take the number ("+65537", or one too large for it).
bool declares_too_much(const Fields& fields) {
  for (const auto& [name, value] : fields) {
    if (!core::ascii_iequals(name, "content-length")) continue;
    std::string_view digits = trim_blanks(value);
    if (core::starts_with(digits, "+")) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
      continue;
    digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size()));
    if (digits.size() > 6 || (!digits.empty() && std::stoul(std::string(digits)) > k_body_limit))
      return true;
  }
  return false;
}

// The status for a request whose framing cannot be trusted, or 0. A Transfer-Encoding must end in
// "chunked" (otherwise the body's end is unknown, and its bytes would be read as the next
// request), name it once, come without a Content-Length and only in HTTP/1.1: else 400; another
// coding before it is not implemented: 501. An HTTP/1.1 request carries exactly one Host, and
// no request more than one: else 400.
unsigned framing_status(const Fields& fields, unsigned version) {
  std::vector<std::string> codings;
  bool has_coding_field = false, has_length = false;
  int hosts = 0;
  for (const auto& [name, value] : fields) {
    if (core::ascii_iequals(name, "host")) ++hosts;
    if (core::ascii_iequals(name, "content-length")) has_length = true;
    if (!core::ascii_iequals(name, "transfer-encoding")) continue;
    has_coding_field = true;
    std::string_view list = value;
    while (true) {
      auto comma = list.find(',');
      auto coding = trim_blanks(list.substr(0, comma));
      if (!coding.empty()) codings.push_back(core::ascii_lower(coding));
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
  }
  if (hosts > 1 || (version >= 11 && hosts == 0)) return 400;
  if (!has_coding_field) return 0;
  if (version < 11 || has_length || codings.empty() || codings.back() != "chunked") return 400;
  for (std::size_t i = 0; i + 1 < codings.size(); ++i)
    if (codings[i] == "chunked") return 400;
  return codings.size() > 1 ? 501 : 0;
}

// The path and query of a request target; an absolute-form target ("http://host/p?q", the scheme
// in any case) gives those of its address.
void split_target(std::string_view target, Request& request) {
  auto scheme = core::ascii_lower(target.substr(0, 8));
  if (core::starts_with(scheme, "http://") || core::starts_with(scheme, "https://")) {
    auto authority = target.find("//") + 2;
    auto end = target.find_first_of("/?", authority);
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
  }
  auto question = target.find('?');
  request.path = std::string(target.substr(0, question));
  if (request.path.empty()) request.path = "/";
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
}

}  // namespace kestrune::api
