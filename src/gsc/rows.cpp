/*
 * Parses a searchAnalytics answer body into GscRow values through nlohmann's SAX interface, so no
 * JSON tree is built. RowsReader tracks the nesting depth and three flags: inside the rows array,
 * inside a row object, inside its keys array. Every scalar or container start goes through
 * on_value, which picks from the depth and flags the field it fills. Every container end goes
 * through on_end, which clears the flags of the level left. read_gsc_rows repairs invalid UTF-8
 * first, runs the parse and turns a parse failure into an AppError.
 */
#include "gsc/rows.hpp"

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/text.hpp"
#include "gsc/metrics.hpp"

namespace kestrune::gsc {

namespace {

// Whether a value is a container decides whether its contents are read as rows or keys.
enum class ValueKind { Scalar, Object, Array };
// The row member whose value comes next, set by key() at depth 3.
enum class Member { Other, Keys, Clicks, Impressions, Position };

// Streams the answer once and keeps only what the rows need. Depth 1 is inside the top-level
// value, 2 inside the `rows` array, 3 inside one row object, 4 inside its `keys` array. Duplicate
// members behave as in a JSON tree: the last one wins.
class RowsReader final : public nlohmann::json::json_sax_t {
 public:
  explicit RowsReader(std::vector<GscRow>& rows) : m_rows(rows) {}

  bool null() override { return on_value(ValueKind::Scalar, nullptr, nullptr); }
  bool boolean(bool) override { return on_value(ValueKind::Scalar, nullptr, nullptr); }
  // Integers go through as doubles so that on_value has one numeric path; saturating_i64 later
  // brings clicks and impressions back to integers.
  bool number_integer(number_integer_t v) override {
    const double d = static_cast<double>(v);
    return on_value(ValueKind::Scalar, &d, nullptr);
  }
  bool number_unsigned(number_unsigned_t v) override {
    const double d = static_cast<double>(v);
    return on_value(ValueKind::Scalar, &d, nullptr);
  }
  bool number_float(number_float_t v, const string_t&) override {
    return on_value(ValueKind::Scalar, &v, nullptr);
  }
  bool string(string_t& v) override { return on_value(ValueKind::Scalar, nullptr, &v); }
  bool binary(binary_t&) override { return on_value(ValueKind::Scalar, nullptr, nullptr); }
  // The container is reported at the depth it belongs to before the depth rises; on_value returns
  // true in every case, so its result is not checked.
  bool start_object(std::size_t) override {
    on_value(ValueKind::Object, nullptr, nullptr);
    ++m_depth;
    return true;
  }
  bool start_array(std::size_t) override {
    on_value(ValueKind::Array, nullptr, nullptr);
    ++m_depth;
    return true;
  }
  bool end_object() override { return on_end(); }
  bool end_array() override { return on_end(); }
  bool key(string_t& name) override {
    // Only a top-level object has keys at depth 1, so a top-level array or scalar gives no rows.
    if (m_depth == 1) {
      m_rows_pending = name == "rows";
    } else if (m_depth == 3 && m_in_row) {
      m_member = name == "keys"          ? Member::Keys
                 : name == "clicks"      ? Member::Clicks
                 : name == "impressions" ? Member::Impressions
                 : name == "position"    ? Member::Position
                                         : Member::Other;
    }
    return true;
  }
  // Keeping the message and returning false stops the parse, and sax_parse then returns false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& e) override {
    m_error = e.what();
    return false;
  }

  const std::string& error() const { return m_error; }

 private:
  // A value (scalar, or the start of a container) at the current depth.
  bool on_value(ValueKind kind, const double* number, std::string* text) {
    // A repeated top-level "rows" member clears the rows of the earlier one, so the last one wins.
    if (m_depth == 1 && m_rows_pending) {
      m_rows_pending = false;
      m_rows.clear();
      m_in_rows = kind == ValueKind::Array;
    } else if (m_depth == 2 && m_in_rows) {
      // Every element of rows adds a row, even a scalar or an array, which then keeps its default
      // fields.
      m_rows.emplace_back();
      m_in_row = kind == ValueKind::Object;
      m_member = Member::Other;
    } else if (m_depth == 3 && m_in_row) {
      GscRow& row = m_rows.back();
      switch (m_member) {
        case Member::Keys:
          // A repeated keys member starts from empty texts, so a shorter array leaves no text
          // behind from an earlier one.
          row.date.clear();
          row.query.clear();
          row.page.clear();
          // Keys that are not an array leave date, query and page empty.
          m_in_keys = kind == ValueKind::Array;
          m_key_index = 0;
          break;
        case Member::Clicks:
          // A string, null, bool or container gives 0.
          row.clicks = number ? saturating_i64(*number) : 0;
          break;
        case Member::Impressions:
          row.impressions = number ? saturating_i64(*number) : 0;
          break;
        case Member::Position:
          row.position = number ? *number : 0;
          break;
        case Member::Other:
          break;
      }
    } else if (m_depth == 4 && m_in_keys) {
      // Non-string elements leave their field empty but still advance the index, so element 1 is
      // the query whatever element 0 is.
      if (text) {
        GscRow& row = m_rows.back();
        if (m_key_index == 0) row.date = std::move(*text);
        if (m_key_index == 1) row.query = std::move(*text);
        if (m_key_index == 2) row.page = std::move(*text);
      }
      ++m_key_index;
    }
    return true;
  }

  // Leaving a level clears the flags of that level and every deeper one: closing a row object
  // takes depth 3 to 2, which clears m_in_row and m_in_keys but keeps m_in_rows.
  bool on_end() {
    --m_depth;
    if (m_depth <= 1) m_in_rows = false;
    if (m_depth <= 2) m_in_row = false;
    if (m_depth <= 3) m_in_keys = false;
    return true;
  }

  std::vector<GscRow>& m_rows;
  int m_depth = 0;
  bool m_rows_pending = false;
  bool m_in_rows = false;
  bool m_in_row = false;
  bool m_in_keys = false;
  Member m_member = Member::Other;
  std::size_t m_key_index = 0;
  std::string m_error;
};

// nlohmann's description without its "[json.exception.parse_error.101] " tag.
std::string_view describe(std::string_view text) {
  // Text without "] " is returned whole.
  if (core::starts_with(text, "[json.exception.")) {
    const auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return text;
}

}  // namespace

std::vector<GscRow> read_gsc_rows(std::string_view body) {
  std::string repaired;
  // repaired owns the converted text and body then views it, so repaired must live until the parse
  // ends.
  if (!core::is_valid_utf8(body)) body = repaired = core::to_valid_utf8(body);
  std::vector<GscRow> rows;
  RowsReader reader(rows);
  if (!nlohmann::json::sax_parse(body, &reader)) {
    throw core::AppError::invalid(core::to_valid_utf8("invalid JSON from upstream: " +
                                                      std::string(describe(reader.error()))));
  }
  return rows;
}

}  // namespace kestrune::gsc
