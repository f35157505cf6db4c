// Path and query readers.
#include "api/readers.hpp"

#include <limits>
#include <stdexcept>

#include "core/parse.hpp"
#include "core/percent_encode.hpp"
#include "core/text.hpp"

namespace kestrune::api {

namespace {

// Every query refusal from this file, apart from the duplicate and missing field refusals in
// read_query_values, goes through here with status 400 and this prefix.
[[noreturn]] void query_failure(const std::string& error) {
  throw Rejection(400, "Failed to deserialize query string: " + error);
}

// `raw` is already decoded and valid UTF-8. Text is taken as-is, even when empty. Integer errors
// carry the core parser's own message.
FieldValue query_value(const FieldShape& f, std::string&& raw) {
  std::string error;
  switch (f.type) {
    case FieldType::Text:
      return FieldValue(std::move(raw));
    case FieldType::I64:
      if (auto v = core::parse_i64(raw, error)) return FieldValue(*v);
      query_failure(error);
    case FieldType::U64:
      if (auto v = core::parse_u64(raw, error)) return FieldValue(*v);
      query_failure(error);
    case FieldType::U32:
      if (auto v = core::parse_u32(raw, error)) return FieldValue(std::uint64_t{*v});
      query_failure(error);
    case FieldType::Bool:
      // Matching is exact and case-sensitive: "1", "True" and "yes" are refused.
      if (raw == "true" || raw == "false") return FieldValue(raw == "true");
      error = "provided string was not `true` or `false`";
      query_failure(error);
    case FieldType::F64: {
      std::size_t used = 0;
      double v = 0;
      try {
        // std::stod throws on out-of-range input such as "1e999". That case resets `used` and is
        // reported as "invalid float literal".
        v = std::stod(raw, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      // Trailing characters are refused because `used` must cover all of `raw`, so "1.5x" fails.
      if (raw.empty() || used != raw.size()) {
        error = raw.empty() ? "cannot parse float from empty string" : "invalid float literal";
        query_failure(error);
      }
      return FieldValue(v);
    }
    case FieldType::TextList:
      break;
  }
  // Reached only when a record with a list field is read from a query string.
  throw std::logic_error("a list field cannot be read from a query string");
}

}  // namespace

namespace detail {

FieldValues read_query_values(const Request& request, const RecordShape& spec) {
  std::vector<std::optional<std::string>> values(spec.fields.size());
  std::string_view rest = request.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    // Empty pairs, as in "a=1&&b=2", are skipped. Only the first '=' splits, so "a=b=c" gives the
    // value "b=c". A key without '=' gets an empty value.
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = core::to_valid_utf8(core::percent_decode(pair.substr(0, eq), true));
    std::string value;
    if (eq != std::string_view::npos)
      value = core::to_valid_utf8(core::percent_decode(pair.substr(eq + 1), true));
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name != key) continue;
      // Only known keys count as duplicates. This check runs while scanning, before any value is
      // converted, so a duplicate is reported ahead of a bad value.
      if (values[i])
        throw Rejection(400, "Failed to deserialize query string: duplicate field `" + key + "`");
      values[i] = std::move(value);
      break;
    }
  }
  FieldValues out(spec.fields.size());
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const auto& f = spec.fields[i];
    // An absent Optional or Defaulted field leaves its slot empty. Only an absent Required field
    // is refused.
    if (values[i]) {
      out[i] = query_value(f, std::move(*values[i]));
    } else if (f.presence == Presence::Required) {
      throw Rejection(
          400, "Failed to deserialize query string: missing field `" + std::string(f.name) + "`");
    }
  }
  return out;
}

}  // namespace detail

namespace {

std::string decoded_param(const Request& request, std::size_t index, std::string_view name) {
  if (index >= request.params.size())
    throw std::logic_error("route has no path parameter " + std::string(name));
  // Unlike query keys and values, which are made valid by to_valid_utf8, a path segment with
  // invalid UTF-8 is refused.
  auto text = core::percent_decode(request.params[index].second);
  if (!core::is_valid_utf8(text))
    throw Rejection(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
  return text;
}

}  // namespace

std::string read_path_text(const Request& request, std::string_view name) {
  for (std::size_t i = 0; i < request.params.size(); ++i)
    if (request.params[i].first == name) return decoded_param(request, i, name);
  throw std::logic_error("route has no path parameter " + std::string(name));
}

std::pair<std::string, std::int64_t> read_path_text_id(const Request& request) {
  if (request.params.size() != 2) throw std::logic_error("route does not have two parameters");
  auto text = decoded_param(request, 0, request.params[0].first);
  auto id_text = decoded_param(request, 1, request.params[1].first);
  std::string error;
  // The parser's own error text is discarded in favour of the fixed message that quotes the
  // decoded segment.
  auto id = core::parse_i64(id_text, error);
  if (!id)
    throw Rejection(
        400, "Invalid URL: Cannot parse value at index 1 with value `" + id_text + "` to a `i64`");
  return {std::move(text), *id};
}

}  // namespace kestrune::api
