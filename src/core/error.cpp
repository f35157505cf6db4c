/*
 * Builds the display and debug texts of the error types. Each AppError constructor stores fmt_text
 * once, so text() and what() return a kept string. debug() is built on each call and runs messages
 * through debug_quote, which escapes quotes, backslashes and common controls, and uses ICU's
 * character categories to escape other invisible or combining characters.
 */
#include "core/error.hpp"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "core/text.hpp"

namespace kestrune::core {

std::string DbError::display() const {
  // An empty message with code 14 gives "SQLite error 14".
  if (m_message.empty()) return fmt::format("SQLite error {}", m_code);
  return m_message;
}

std::string DbError::debug() const {
  // Doubled braces are fmt's escape for literal braces.
  return fmt::format("Sqlite {{ code: {}, message: {} }}", m_code, debug_quote(m_message));
}

std::string HttpError::debug() const {
  return fmt::format("Transport {{ code: {}, description: {} }}", m_code,
                     debug_quote(m_description));
}

std::string AppError::fmt_text() const {
  switch (kind()) {
    case Kind::Db:
      return "database: " + std::get<DbError>(m_payload).display();
    case Kind::Http:
      return "http: " + std::get<HttpError>(m_payload).display();
    case Kind::Upstream: {
      const auto& u = std::get<UpstreamFailure>(m_payload);
      // Status 403 with body "forbidden" gives "upstream 403: forbidden".
      return fmt::format("upstream {}: {}", u.status, u.body);
    }
    case Kind::Invalid:
      return std::get<std::string>(m_payload);
  }
  return {};
}

std::string AppError::debug() const {
  switch (kind()) {
    case Kind::Db:
      return "Db(" + std::get<DbError>(m_payload).debug() + ")";
    case Kind::Http:
      return "Http(" + std::get<HttpError>(m_payload).debug() + ")";
    case Kind::Upstream: {
      const auto& u = std::get<UpstreamFailure>(m_payload);
      return fmt::format("Upstream({}, {})", u.status, debug_quote(u.body));
    }
    case Kind::Invalid:
      return "Invalid(" + debug_quote(std::get<std::string>(m_payload)) + ")";
  }
  return {};
}

std::string fmt_app_error(const AppError& e) { return e.text(); }
std::string debug_app_error(const AppError& e) { return e.debug(); }

namespace {
bool needs_unicode_escape(char32_t c) {
  // C0 controls and DEL are caught here, before the ICU look-up.
  if (c < 0x20 || c == 0x7f) return true;
  const auto cat = static_cast<UCharCategory>(u_charType(static_cast<UChar32>(c)));
  switch (cat) {
    case U_CONTROL_CHAR:            // Cc
    case U_FORMAT_CHAR:             // Cf
    case U_UNASSIGNED:              // Cn
    case U_PRIVATE_USE_CHAR:        // Co
    case U_SURROGATE:               // Cs
    case U_LINE_SEPARATOR:          // Zl
    case U_PARAGRAPH_SEPARATOR:     // Zp
    case U_NON_SPACING_MARK:        // Mn
    case U_ENCLOSING_MARK:          // Me
    case U_COMBINING_SPACING_MARK:  // Mc
      return true;
    case U_SPACE_SEPARATOR:  // Zs other than the plain space is not printable as itself
      return c != U' ';
    default:
      return false;
  }
}
}  // namespace

// The text a"b followed by a newline gives "a\"b\n" with the surrounding quotes; é is kept as
// itself.
std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  // Each code point arrives with its raw bytes, so anything not escaped is copied through
  // unchanged.
  for_each_code_point(text, [&](char32_t c, std::string_view raw) {
    switch (c) {
      case U'"':
        out += "\\\"";
        return;
      case U'\\':
        out += "\\\\";
        return;
      case U'\n':
        out += "\\n";
        return;
      case U'\r':
        out += "\\r";
        return;
      case U'\t':
        out += "\\t";
        return;
      case U'\0':
        out += "\\0";
        return;
      default:
        break;
    }
    if (needs_unicode_escape(c)) {
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    } else {
      out.append(raw);
    }
  });
  out.push_back('"');
  return out;
}

}  // namespace kestrune::core
