// The URL parsing state machine. It reads bytes: every decision is made on ASCII characters,
// and the bytes of non-ASCII characters are percent-encoded one by one, which is the same as
// encoding the character's UTF-8 form.
#include <string>

#include "core/percent_encode.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/url_builder.hpp"
#include "core/url_host.hpp"

namespace kestrune::core {
namespace {

// The states run() moves through one byte at a time; a state that hands the current byte to the
// next state steps p back so that the loop's ++p visits the byte again.
enum class State {
  scheme_start,
  scheme,
  no_scheme,
  special_relative_or_authority,
  path_or_authority,
  relative,
  relative_slash,
  special_authority_slashes,
  special_authority_ignore_slashes,
  authority,
  host,
  port,
  file,
  file_slash,
  file_host,
  path_start,
  path,
  opaque_path,
  query,
  fragment,
};

// at() returns this past the end. Being negative, it never equals a byte, and is_alpha rejects it
// because (-1 | 0x20) stays -1.
constexpr int k_eof = -1;

// ORing with 0x20 folds upper-case ASCII letters onto lower-case ones, so one range test covers
// both.
bool is_alpha(int c) { return (c | 0x20) >= 'a' && (c | 0x20) <= 'z'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

// Default port of a special scheme, -1 for file, -2 when the scheme is not special.
int special_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // file gets -1, the same value m_port uses for an omitted port, so a parsed port can never match
  // it; -2 marks every scheme that is not special.
  if (scheme == "file") return -1;
  return -2;
}

bool is_windows_drive_letter(std::string_view s) {
  // Both ':' and '|' count, so "C|" is a drive letter; finish_segment later rewrites the '|' to
  // ':'.
  return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// True when `s` begins with a drive letter that is the whole first segment ("C:", "c|/x").
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  // The letter pair must make up the whole first segment: "C:/x" and "C:" qualify, "C:x" does not.
  return s.size() == 2 || s[2] == '/' || s[2] == '\\' || s[2] == '?' || s[2] == '#';
}

// "%2e" is compared case-insensitively, so "%2E" counts as well.
bool is_single_dot(std::string_view s) { return s == "." || ascii_iequals(s, "%2e"); }

bool is_double_dot(std::string_view s) {
  return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") ||
         ascii_iequals(s, "%2e%2e");
}

}  // namespace

// This also fixes m_default_port and m_special: every scheme that special_port knows is special,
// file included.
void UrlBuilder::set_scheme(std::string_view scheme) {
  m_scheme.assign(scheme);
  m_default_port = special_port(m_scheme);
  m_special = m_default_port != -2;
}

// Takes the base's userinfo, host and port as they stand, without parsing them again.
void UrlBuilder::copy_authority(const Url& base) {
  m_username.assign(base.username());
  m_password.assign(base.password());
  m_has_host = base.has_host();
  m_host.assign(base.hostname());
  m_port = base.m_port;
}

// Copies whether the query exists as well as its text, so an empty query "?" stays distinct from
// no query.
void UrlBuilder::copy_path_and_query(const Url& base) {
  m_path.assign(base.pathname());
  m_opaque_path = base.has_opaque_path();
  const auto q = base.query();
  m_has_query = q.has_value();
  m_query.assign(q.value_or(std::string_view()));
}

// Drops the last segment by cutting at the last '/': "/a/b" becomes "/a" and "/a" becomes "". A
// file path that is only a drive ("/C:") is kept whole, and an empty path has no '/' and stays
// empty.
void UrlBuilder::shorten_path() {
  if (is_file() && m_path.size() == 3 && m_path[0] == '/' && is_alpha(m_path[1]) &&
      m_path[2] == ':') {
    return;
  }
  const auto slash = m_path.rfind('/');
  if (slash != std::string::npos) m_path.resize(slash);
}

void UrlBuilder::finish_segment(int c) {
  // Whether a separator ended the segment; a backslash counts only for special schemes.
  const bool slash = c == '/' || (m_special && c == '\\');
  // A cheap filter: every dot form is 1 to 6 bytes long ("%2e%2e" is the longest) and starts with
  // '.' or '%'.
  const bool maybe_dots =
      m_segment.size() <= 6 && !m_segment.empty() && (m_segment[0] == '.' || m_segment[0] == '%');
  if (maybe_dots && is_double_dot(m_segment)) {
    shorten_path();
    // When a slash follows, the next segment brings its own leading '/'. At the end the '/' is
    // added here, so "/a/b" followed by ".." gives "/a/".
    if (!slash) m_path += '/';
  } else if (maybe_dots && is_single_dot(m_segment)) {
    if (!slash) m_path += '/';
  } else {
    // A drive letter that is the first segment of a file path is normalized: "C|" becomes "C:".
    if (is_file() && m_path.empty() && is_windows_drive_letter(m_segment)) m_segment[1] = ':';
    // The path is stored with a '/' before each segment.
    m_path += '/';
    m_path += m_segment;
  }
  m_segment.clear();
}

// Parses `in` against the optional `base` into the builder's members. It returns false as soon as
// the input is invalid, and the members may then be partly filled.
bool UrlBuilder::run(std::string_view in, const Url* base) {
  const auto n = static_cast<std::ptrdiff_t>(in.size());
  State state = State::scheme_start;
  std::ptrdiff_t p = 0;
  std::ptrdiff_t buf_start = 0;  // start of the text collected by the scheme/authority/host states
  // at_sign_seen means an '@' has already ended a userinfo chunk. inside_brackets stops ':' from
  // acting as the port separator inside "[...]". password_token_seen means the first userinfo ':'
  // has been passed.
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Yields byte i as 0..255, or k_eof at or past the end, so the states see the end as one more
  // character.
  auto at = [&](std::ptrdiff_t i) -> int {
    return i < n ? static_cast<unsigned char>(in[static_cast<std::size_t>(i)]) : k_eof;
  };
  auto text = [&](std::ptrdiff_t from, std::ptrdiff_t to) {
    return in.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from));
  };
  auto remaining_starts_with = [&](char c) { return at(p + 1) == c; };
  const bool base_is_file = base != nullptr && base->scheme() == "file";

  // Each pass handles the byte at p. The exit test comes after the switch, so the end (c == k_eof
  // at p == n) is handled once, and again each time a state steps back from it.
  for (;; ++p) {
    int c = at(p);
    switch (state) {
      case State::scheme_start:
        // This state is only entered at p = 0, so the scheme text always starts at index 0.
        if (is_alpha(c)) {
          state = State::scheme;
        } else {
          state = State::no_scheme;
          --p;
        }
        break;

      case State::scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') break;
        if (c == ':') {
          // The scheme is everything before the ':', lower-cased: "HTTP:" gives "http".
          std::string scheme(text(0, p));
          for (char& ch : scheme) ch = lower(ch);
          set_scheme(scheme);
          if (is_file()) {
            state = State::file;
          } else if (m_special && base != nullptr && base->scheme() == m_scheme) {
            state = State::special_relative_or_authority;
          } else if (m_special) {
            state = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state = State::path_or_authority;
            ++p;
          } else {
            m_opaque_path = true;
            state = State::opaque_path;
          }
        } else {
          state = State::no_scheme;
          // No ':' ended the scheme-like run, or the input ended, so the whole input is read again
          // as relative; the loop's ++p brings p to 0.
          p = -1;  // start over from the first character
        }
        break;

      case State::no_scheme:
        // Without a base nothing can be resolved, and a base with an opaque path accepts only a
        // fragment.
        if (base == nullptr || (base->has_opaque_path() && c != '#')) return false;
        if (base->has_opaque_path()) {
          set_scheme(base->scheme());
          copy_path_and_query(*base);
          // Input "#x" against an opaque base copies the base, and the fragment state begins after
          // the '#'.
          m_has_fragment = true;
          state = State::fragment;
        } else {
          state = base_is_file ? State::file : State::relative;
          --p;
        }
        break;

      case State::special_relative_or_authority:
        // "//" is skipped (both bytes) and an authority follows; anything else is relative to the
        // base.
        if (c == '/' && remaining_starts_with('/')) {
          state = State::special_authority_ignore_slashes;
          ++p;
        } else {
          state = State::relative;
          --p;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state = State::authority;
          buf_start = p + 1;
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::relative:
        set_scheme(base->scheme());
        if (c == '/' || (m_special && c == '\\')) {
          state = State::relative_slash;
        } else {
          copy_authority(*base);
          copy_path_and_query(*base);
          if (c == '?') {
            m_has_query = true;
            m_query.clear();
            state = State::query;
          } else if (c == '#') {
            m_has_fragment = true;
            state = State::fragment;
          } else if (c != k_eof) {
            m_has_query = false;
            m_query.clear();
            // Other text replaces the base's last segment: base path "/a/b" and input "c" give
            // "/a", then "/a/c".
            shorten_path();
            state = State::path;
            --p;
          }
        }
        break;

      case State::relative_slash:
        // A second slash (of either kind when special) starts an authority.
        if (m_special && (c == '/' || c == '\\')) {
          state = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state = State::authority;
          buf_start = p + 1;
        } else {
          // A single slash keeps the base's host, but the path starts fresh from this byte rather
          // than being copied.
          copy_authority(*base);
          state = State::path;
          --p;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) {
          ++p;
        } else {
          --p;
        }
        state = State::special_authority_ignore_slashes;
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state = State::authority;
          buf_start = p;
          --p;
        }
        break;

      case State::authority:
        // Each '@' flushes everything since buf_start into the userinfo, so the last '@' is the
        // one that separates it from the host.
        if (c == '@') {
          std::string& target = password_token_seen ? m_password : m_username;
          // An earlier '@' belongs to the userinfo: "a@b@h" gives username "a%40b".
          if (at_sign_seen) target += "%40";
          at_sign_seen = true;
          for (std::ptrdiff_t i = buf_start; i < p; ++i) {
            const auto ch = static_cast<unsigned char>(in[static_cast<std::size_t>(i)]);
            // Only the first ':' splits username from password; any later one goes into the
            // password through the encoder.
            if (ch == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? m_password : m_username, ch,
                                EncodeSet::userinfo);
          }
          buf_start = p + 1;
        } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\')) {
          if (at_sign_seen && p == buf_start) return false;
          // Rewinds so that the host state rescans from buf_start (the loop's ++p lands on it);
          // with no '@', the whole authority text is the host.
          p = buf_start - 1;
          state = State::host;
        }
        break;

      case State::host:
        // Colons between '[' and ']' belong to an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (p == buf_start) return false;
          m_has_host = true;
          // Special schemes get a domain or IP host; other schemes get an opaque, percent-encoded
          // one.
          if (!parse_host(text(buf_start, p), !m_special, m_host)) return false;
          state = State::port;
          buf_start = p + 1;
        } else if (c == k_eof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\')) {
          // Only special schemes require a non-empty host; for other schemes the empty text is
          // passed on to parse_host.
          if (m_special && p == buf_start) return false;
          m_has_host = true;
          if (!parse_host(text(buf_start, p), !m_special, m_host)) return false;
          state = State::path_start;
          --p;
        } else if (c == '[') {
          inside_brackets = true;
        } else if (c == ']') {
          inside_brackets = false;
        }
        break;

      case State::port:
        if (is_digit(c)) break;
        if (c == k_eof || c == '/' || c == '?' || c == '#' || (m_special && c == '\\')) {
          // "h:" with no digits leaves m_port as it was.
          if (p > buf_start) {
            long value = 0;
            for (char d : text(buf_start, p)) {
              value = value * 10 + (d - '0');
              // The limit is checked after each digit, so a long run of digits fails before the
              // value can overflow.
              if (value > 65535) return false;
            }
            m_port = value == m_default_port ? -1 : static_cast<int>(value);
          }
          state = State::path_start;
          --p;
        } else {
          return false;
        }
        break;

      case State::file:
        // Every file URL has a host, which stays empty unless the base or the host text supplies
        // one.
        set_scheme("file");
        m_has_host = true;
        m_host.clear();
        if (c == '/' || c == '\\') {
          state = State::file_slash;
        } else if (base_is_file) {
          m_host.assign(base->hostname());
          copy_path_and_query(*base);
          if (c == '?') {
            m_has_query = true;
            m_query.clear();
            state = State::query;
          } else if (c == '#') {
            m_has_fragment = true;
            state = State::fragment;
          } else if (c != k_eof) {
            m_has_query = false;
            m_query.clear();
            // A new drive letter replaces the whole base path; any other text replaces only the
            // base's last segment.
            if (!starts_with_windows_drive_letter(text(p, n))) {
              shorten_path();
            } else {
              m_path.clear();
            }
            state = State::path;
            --p;
          }
        } else {
          state = State::path;
          --p;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state = State::file_host;
          buf_start = p + 1;
        } else {
          if (base_is_file) {
            m_host.assign(base->hostname());
            const std::string_view base_path = base->pathname();
            // Input without its own drive letter keeps the base's drive: base path "/C:/a/b" and
            // input "/x" give "/C:", then "/C:/x".
            if (!starts_with_windows_drive_letter(text(p, n)) && base_path.size() >= 3 &&
                is_alpha(base_path[1]) && base_path[2] == ':' &&
                (base_path.size() == 3 || base_path[3] == '/')) {
              m_path.append(base_path.substr(0, 3));
            }
          }
          state = State::path;
          --p;
        }
        break;

      case State::file_host:
        if (c == k_eof || c == '/' || c == '\\' || c == '?' || c == '#') {
          const std::string_view buffer = text(buf_start, p);
          --p;
          if (is_windows_drive_letter(buffer)) {
            m_segment.assign(buffer);  // the drive letter begins the path
            state = State::path;
          } else {
            // Cleared first because parse_host appends to its output.
            m_host.clear();
            if (!buffer.empty()) {
              if (!parse_host(buffer, false, m_host)) return false;
              // "localhost" is stored as an empty host.
              if (m_host == "localhost") m_host.clear();
            }
            state = State::path_start;
          }
        }
        break;

      case State::path_start:
        if (m_special) {
          state = State::path;
          // For special schemes a leading slash is consumed, since every segment brings its own
          // '/'; any other byte starts the first segment.
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          m_has_query = true;
          state = State::query;
        } else if (c == '#') {
          m_has_fragment = true;
          state = State::fragment;
        } else if (c != k_eof) {
          state = State::path;
          if (c != '/') --p;
        }
        break;

      case State::path:
        // Gathers one segment, up to a separator, '?', '#' or the end.
        while (!is_path_end(c)) {
          const std::ptrdiff_t run = p;  // bytes kept as they are are copied in one go
          while (c != k_eof && !is_path_end(c) &&
                 !in_encode_set(static_cast<unsigned char>(c), EncodeSet::path)) {
            c = at(++p);
          }
          m_segment.append(text(run, p));
          if (is_path_end(c)) break;
          // Only a byte in the path encode set gets here; it is appended encoded, and scanning
          // goes on.
          percent_encode_byte(m_segment, static_cast<unsigned char>(c), EncodeSet::path);
          c = at(++p);
        }
        // After a '/' the state stays path, so the next pass starts the next segment.
        finish_segment(c);
        if (c == '?') {
          m_has_query = true;
          state = State::query;
        } else if (c == '#') {
          m_has_fragment = true;
          state = State::fragment;
        }
        break;

      case State::opaque_path:
        while (c != k_eof && c != '?' && c != '#') {
          // A space is kept as is unless a '?' or '#' directly follows it; there it is written
          // "%20".
          if (c == ' ') {
            const int next = at(p + 1);
            if (next == '?' || next == '#') {
              m_path += "%20";
            } else {
              m_path += ' ';
            }
          } else {
            percent_encode_byte(m_path, static_cast<unsigned char>(c), EncodeSet::c0_control);
          }
          c = at(++p);
        }
        if (c == '?') {
          m_has_query = true;
          state = State::query;
        } else if (c == '#') {
          m_has_fragment = true;
          state = State::fragment;
        }
        break;

      case State::query: {
        const EncodeSet set = m_special ? EncodeSet::special_query : EncodeSet::query;
        // The query runs to the first '#' at or after p, or to the end, and is encoded in one
        // call.
        const auto hash = in.find('#', static_cast<std::size_t>(p));
        const std::ptrdiff_t end =
            hash == std::string_view::npos ? n : static_cast<std::ptrdiff_t>(hash);
        percent_encode_append(m_query, text(p, end), set);
        // p rests on the '#' so that the loop's ++p starts the fragment after it; with no '#', p =
        // n ends the loop.
        p = end;
        c = at(p);
        if (c == '#') {
          m_has_fragment = true;
          state = State::fragment;
        }
        break;
      }

      case State::fragment:
        // The rest of the input, any further '#' included, becomes the fragment: "a#b#c" gives
        // "b#c". At the end of input the fragment is empty but still present.
        if (c != k_eof) percent_encode_append(m_fragment, text(p, n), EncodeSet::fragment);
        p = n;
        break;
    }
    if (p >= n) break;
  }
  return true;
}

}  // namespace kestrune::core
