// Path and query readers, and the decimal parsers they share.
#include "api/readers.hpp"

#include <limits>
#include <stdexcept>

#include "core/percent_encode.hpp"
#include "core/text.hpp"

namespace kestrune::api {

namespace {

// Magnitude of a digit string, or none on overflow past `limit`; `error` is set for a non-digit.
template <class U>
std::optional<U> parse_magnitude(std::string_view digits, U limit, bool& overflow,
                                 std::string& error) {
  if (digits.empty()) {
    error = "invalid digit found in string";
    return std::nullopt;
  }
  U value = 0;
  overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      return std::nullopt;
    }
    U d = static_cast<U>(c - '0');
    if (!overflow && (value > (limit - d) / 10)) overflow = true;
    if (!overflow) value = value * 10 + d;
  }
  return value;
}

template <class U>
std::optional<U> parse_unsigned(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  if (text.front() == '+') text.remove_prefix(1);
  bool overflow = false;
  auto value = parse_magnitude<U>(text, std::numeric_limits<U>::max(), overflow, error);
  if (!value) return std::nullopt;
  if (overflow) {
    error = "number too large to fit in target type";
    return std::nullopt;
  }
  return value;
}

[[noreturn]] void query_failure(const std::string& error) {
  throw Rejection(400, "Failed to deserialize query string: " + error);
}

void set_query_value(const FieldSpec& f, std::string&& raw, void* record) {
  std::string error;
  switch (f.type) {
    case FieldType::Text:
      f.set(record, FieldValue(std::move(raw)));
      return;
    case FieldType::I64:
      if (auto v = parse_i64(raw, error)) return f.set(record, FieldValue(*v));
      query_failure(error);
    case FieldType::U64:
      if (auto v = parse_u64(raw, error)) return f.set(record, FieldValue(*v));
      query_failure(error);
    case FieldType::U32:
      if (auto v = parse_u32(raw, error)) return f.set(record, FieldValue(std::uint64_t{*v}));
      query_failure(error);
    case FieldType::Bool:
      if (raw == "true" || raw == "false") return f.set(record, FieldValue(raw == "true"));
      error = "provided string was not `true` or `false`";
      query_failure(error);
    case FieldType::F64: {
      std::size_t used = 0;
      double v = 0;
      try {
        v = std::stod(raw, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (raw.empty() || used != raw.size()) {
        error = raw.empty() ? "cannot parse float from empty string" : "invalid float literal";
        query_failure(error);
      }
      return f.set(record, FieldValue(v));
    }
    case FieldType::TextList:
      throw std::logic_error("a list field cannot be read from a query string");
  }
}

}  // namespace

std::optional<std::int64_t> parse_i64(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return std::nullopt;
  }
  bool negative = text.front() == '-';
  if (negative || text.front() == '+') text.remove_prefix(1);
  using U = std::uint64_t;
  U limit = negative ? U{1} << 63 : (U{1} << 63) - 1;
  bool overflow = false;
  auto magnitude = parse_magnitude<U>(text, limit, overflow, error);
  if (!magnitude) return std::nullopt;
  if (overflow) {
    error = negative ? "number too small to fit in target type"
                     : "number too large to fit in target type";
    return std::nullopt;
  }
  if (negative) return static_cast<std::int64_t>(U{0} - *magnitude);
  return static_cast<std::int64_t>(*magnitude);
}

std::optional<std::uint64_t> parse_u64(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint64_t>(text, error);
}

std::optional<std::uint32_t> parse_u32(std::string_view text, std::string& error) {
  return parse_unsigned<std::uint32_t>(text, error);
}

void read_query_into(const Request& request, const RecordSpec& spec, void* record) {
  std::vector<std::optional<std::string>> values(spec.fields.size());
  std::string_view rest = request.query;
  while (!rest.empty()) {
    auto amp = rest.find('&');
    auto pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    auto key = core::to_valid_utf8(core::percent_decode(pair.substr(0, eq), true));
    std::string value;
    if (eq != std::string_view::npos)
      value = core::to_valid_utf8(core::percent_decode(pair.substr(eq + 1), true));
    for (std::size_t i = 0; i < spec.fields.size(); ++i) {
      if (spec.fields[i].name != key) continue;
      if (values[i])
        throw Rejection(400, "Failed to deserialize query string: duplicate field `" + key + "`");
      values[i] = std::move(value);
      break;
    }
  }
  for (std::size_t i = 0; i < spec.fields.size(); ++i) {
    const auto& f = spec.fields[i];
    if (values[i]) {
      set_query_value(f, std::move(*values[i]), record);
    } else if (f.presence == Presence::Required) {
      throw Rejection(
          400, "Failed to deserialize query string: missing field `" + std::string(f.name) + "`");
    }
  }
}

namespace {

std::string decoded_param(const Request& request, std::size_t index, std::string_view name) {
  if (index >= request.params.size())
    throw std::logic_error("route has no path parameter " + std::string(name));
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
  auto id = parse_i64(id_text, error);
  if (!id)
    throw Rejection(
        400, "Invalid URL: Cannot parse value at index 1 with value `" + id_text + "` to a `i64`");
  return {std::move(text), *id};
}

}  // namespace kestrune::api
