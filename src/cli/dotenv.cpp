/*
 * Loads KEY=value files, found by walking up from the working directory, into the process
 * environment. load_dotenv_files reads each file named in k_dotenv_names, and parse_dotenv cleans
 * the text with usable_text and hands it to Parser. apply_dotenv then sets each pair unless the
 * variable already holds valid UTF-8. Parser keeps one position in the text and reads line by
 * line; the first line it cannot read ends the parse, keeping the pairs before it.
 */
#include "cli/dotenv.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/text.hpp"

namespace kestrune::cli {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// Names start with a letter or underscore and may go on with letters, digits, underscores and
// dots.
bool name_char(char c) { return name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// The text cut before the line that holds the first invalid UTF-8 byte, with CR LF read as LF.
std::string usable_text(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::size_t valid_end = text.size();
  std::size_t offset = 0;
  core::for_each_code_point(text, [&](char32_t c, std::string_view raw) {
    // A U+FFFD that did not come from its own three-byte encoding marks an invalid byte, and only
    // the first one is recorded.
    if (valid_end == text.size() && c == 0xFFFD && raw != "\xEF\xBF\xBD") valid_end = offset;
    offset += raw.size();
  });
  if (valid_end != text.size()) {
    // For "A=1\nB=\xFF" the bad byte is at offset 6 and the last newline before it at 3, so only
    // "A=1\n" is kept. A bad byte on the first line leaves nothing.
    const auto line_start = text.rfind('\n', valid_end);
    text = text.substr(0, line_start == std::string_view::npos ? 0 : line_start + 1);
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a CR directly before an LF is dropped; a lone CR stays in the text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out.push_back(text[i]);
  }
  return out;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  std::vector<DotenvPair> run() {
    std::vector<DotenvPair> pairs;
    while (m_pos < m_text.size()) {
      skip_blanks();
      if (at_end_of_line()) {
        skip_line();
        continue;
      }
      if (peek() == '#') {
        skip_line();
        continue;
      }
      auto pair = parse_pair();
      // A malformed line stops the parse rather than being skipped, so the lines after it are
      // ignored.
      if (!pair) break;
      pairs.push_back(std::move(*pair));
    }
    return pairs;
  }

 private:
  char peek() const { return m_pos < m_text.size() ? m_text[m_pos] : '\0'; }
  bool at_end_of_line() const { return m_pos >= m_text.size() || m_text[m_pos] == '\n'; }
  void skip_blanks() {
    while (m_pos < m_text.size() && is_blank(m_text[m_pos])) ++m_pos;
  }
  void skip_line() {
    const auto nl = m_text.find('\n', m_pos);
    m_pos = nl == std::string_view::npos ? m_text.size() : nl + 1;
  }

  std::optional<DotenvPair> parse_pair() {
    // "export" counts as a prefix only when a blank follows, so exporter=1 is read with the name
    // exporter.
    if (m_text.substr(m_pos).starts_with("export") && m_pos + 6 < m_text.size() &&
        is_blank(m_text[m_pos + 6])) {
      m_pos += 6;
      skip_blanks();
    }
    const std::size_t start = m_pos;
    if (!name_start(peek())) return std::nullopt;
    while (m_pos < m_text.size() && name_char(m_text[m_pos])) ++m_pos;
    DotenvPair pair{std::string(m_text.substr(start, m_pos - start)), {}};
    skip_blanks();
    if (peek() != '=') return std::nullopt;
    ++m_pos;
    skip_blanks();
    std::optional<std::string> value;
    if (peek() == '"') {
      value = double_quoted();
    } else if (peek() == '\'') {
      value = single_quoted();
    } else {
      value = bare();
    }
    // A value holding a NUL byte, which quoted text can carry, fails the pair, since setenv takes
    // C strings.
    if (!value || value->find('\0') != std::string::npos) return std::nullopt;
    pair.value = std::move(*value);
    return pair;
  }

  // After a closing quote only blanks and a comment may follow on the line.
  bool finish_quoted_line() {
    skip_blanks();
    if (peek() == '#' || at_end_of_line()) {
      skip_line();
      return true;
    }
    return false;
  }

  std::optional<std::string> double_quoted() {
    std::string out;
    // The loop does not stop at newlines, so a double-quoted value may span lines.
    for (++m_pos; m_pos < m_text.size(); ++m_pos) {
      const char c = m_text[m_pos];
      if (c == '"') {
        ++m_pos;
        if (!finish_quoted_line()) return std::nullopt;
        return out;
      }
      if (c == '\\' && m_pos + 1 < m_text.size()) {
        const char e = m_text[++m_pos];
        switch (e) {
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case '"':
          case '\\':
          case '$':
          case '\'':
            out += e;
            break;
          default:
            out += '\\';
            out += e;
        }
        continue;
      }
      out += c;
    }
    return std::nullopt;  // no closing quote
  }

  std::optional<std::string> single_quoted() {
    const auto close = m_text.find('\'', m_pos + 1);
    if (close == std::string_view::npos) return std::nullopt;
    // Single quotes take no escapes: the text up to the next quote is taken as is, across lines
    // too.
    std::string out(m_text.substr(m_pos + 1, close - m_pos - 1));
    m_pos = close + 1;
    if (!finish_quoted_line()) return std::nullopt;
    return out;
  }

  std::optional<std::string> bare() {
    std::size_t end = m_pos;
    while (end < m_text.size() && m_text[end] != '\n') {
      // A '#' starts a comment only after a blank, so A=b#c gives b#c and A=b #c gives b. A '#'
      // right at the value's start is kept.
      if (m_text[end] == '#' && end > m_pos && is_blank(m_text[end - 1])) break;
      ++end;
    }
    std::string_view value = m_text.substr(m_pos, end - m_pos);
    while (!value.empty() && is_blank(value.back())) value.remove_suffix(1);
    m_pos = end;
    skip_line();
    return std::string(value);
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
};

}  // namespace

std::vector<DotenvPair> parse_dotenv(std::string_view text) {
  const std::string usable = usable_text(text);
  return Parser(usable).run();
}

std::optional<std::filesystem::path> find_dotenv(const std::filesystem::path& start,
                                                 std::string_view name) {
  std::filesystem::path dir = start;
  while (true) {
    const std::filesystem::path candidate = dir / name;
    struct stat st {};
    // A stat error other than ENOENT or ENOTDIR ends the search with none rather than looking
    // further up.
    if (::stat(candidate.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode)) return candidate;
      // Not a regular file (a directory of that name, say): keep looking upward.
    } else if (errno != ENOENT && errno != ENOTDIR) {
      return std::nullopt;
    }
    if (!dir.has_relative_path()) return std::nullopt;  // the root has been tried
    dir = dir.parent_path();
  }
}

void apply_dotenv(const std::vector<DotenvPair>& pairs) {
  for (const auto& pair : pairs) {
    const char* current = std::getenv(pair.name.c_str());
    // An existing valid UTF-8 value wins. Since the first value set from a file makes the variable
    // valid, the first of any duplicate names across pairs and files wins.
    if (current && core::is_valid_utf8(current)) continue;
    ::setenv(pair.name.c_str(), pair.value.c_str(), 1);
  }
}

void load_dotenv_files() {
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) return;
  for (const std::string_view name : k_dotenv_names) {
    const auto path = find_dotenv(cwd, name);
    if (!path) continue;
    std::ifstream in(*path, std::ios::binary);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error skips only that file; the other names are still tried.
    if (in.bad()) continue;
    apply_dotenv(parse_dotenv(text.str()));
  }
}

}  // namespace kestrune::cli
