/*
 * Reads and repairs UTF-8 text, trims, compares and normalizes strings and domains, and supplies
 * the time stamps the program stores. decode_one is the single decoder behind for_each_code_point,
 * is_valid_utf8, to_valid_utf8 and trim_ws, so they agree on where a sequence ends and what counts
 * as invalid. char_count and take_chars instead count lead bytes and so expect valid input, which
 * is why clean_terms repairs text before clipping it. A test clock, guarded by a mutex and flagged
 * by an atomic, can replace the system clock, and now_unix and now_rfc3339 read the time through
 * now().
 */
#include "core/text.hpp"

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

#include "core/unicode.hpp"

namespace kestrune::core {

namespace {

// Decodes one UTF-8 sequence at text[i]; returns its length and sets `cp` (U+FFFD when
// invalid, with the length of the maximal subpart).
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[i]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  std::size_t need;
  char32_t value;
  // lo and hi bound only the first continuation byte; the narrowing below rejects overlong forms
  // (E0, F0), UTF-16 surrogates (ED) and values past U+10FFFF (F4), and the loop then resets them
  // to 80..BF for the remaining bytes.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    value = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    value = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    value = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5..FF and a stray continuation byte cannot start a sequence, so each is one byte
    // read as U+FFFD.
    cp = 0xFFFD;
    return 1;
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    // A sequence cut short by the end of the text or by a byte out of range gives U+FFFD covering
    // only the bytes accepted so far, so the offending byte starts the next sequence; E2 82 41
    // gives U+FFFD of length 2, then 'A'.
    if (i + len >= text.size()) {
      cp = 0xFFFD;
      return len;
    }
    const auto b = static_cast<unsigned char>(text[i + len]);
    if (b < lo || b > hi) {
      cp = 0xFFFD;
      return len;
    }
    lo = 0x80;
    hi = 0xBF;
    // E2 82 AC builds 0x2, then 0x82, then 0x20AC: U+20AC, length 3.
    value = (value << 6) | (b & 0x3F);
    ++len;
  }
  cp = value;
  return len;
}

std::mutex g_clock_mutex;
Clock g_clock;
// Set only while a test clock is in place, so now() takes the lock only then.
std::atomic<bool> g_clock_set{false};

}  // namespace

void for_each_code_point(std::string_view text,
                         const std::function<void(char32_t, std::string_view)>& f) {
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t len = decode_one(text, i, cp);
    f(cp, text.substr(i, len));
    i += len;
  }
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = decode_one(text, i, cp);
    // decode_one reports both an invalid sequence and a real encoded U+FFFD as 0xFFFD; only the
    // raw bytes tell them apart, so text already holding replacement characters still counts as
    // valid.
    if (cp == 0xFFFD && text.substr(i, len) != "\xEF\xBF\xBD") return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  // The common valid case costs one copy and no re-encoding.
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t cp;
    const std::size_t len = decode_one(text, i, cp);
    if (cp == 0xFFFD)
      out += "\xEF\xBF\xBD";
    else
      out.append(text.substr(i, len));
    i += len;
  }
  return out;
}

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Cuts just before the lead byte of character n+1, so a multi-byte character is never split;
      // n = 0 gives an empty view.
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

void append_utf8(std::string& out, char32_t c) {
  // The range picks 1 to 4 bytes; U+00E9 gives C3 A9.
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string_view trim_ws(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp;
    const std::size_t len = decode_one(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    char32_t cp;
    const std::size_t len = decode_one(text, start, cp);
    // If that sequence does not end exactly at `end` (invalid or truncated), trimming stops there.
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.starts_with(prefix);
}
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }

void redact_secret(std::string& text, std::string_view secret) {
  if (secret.empty()) return;
  // The search resumes just past the inserted k_redacted, so the replacement text itself is never
  // searched again.
  for (auto pos = text.find(secret); pos != std::string::npos;
       pos = text.find(secret, pos + k_redacted.size()))
    text.replace(pos, secret.size(), k_redacted);
}

std::string normalize_domain(std::string_view text) {
  std::string s = ascii_lower(trim_ws(text));
  std::string_view v = s;
  for (std::string_view prefix : {"https://", "http://", "www."})
    while (v.starts_with(prefix)) v.remove_prefix(prefix.size());
  while (v.ends_with('/')) v.remove_suffix(1);
  return std::string(v);
}

std::string clean_report_domain(std::string_view text) {
  const std::string valid = to_valid_utf8(text);
  std::string_view v = trim_ws(valid);
  for (std::string_view prefix : {"http://", "https://"})
    while (v.starts_with(prefix)) v.remove_prefix(prefix.size());
  while (v.ends_with('/')) v.remove_suffix(1);
  return unicode_lower(v);
}

bool is_domain_or_subdomain(std::string_view host, std::string_view domain) {
  if (host == domain) return true;
  // "a.example.com" against "example.com" checks the byte at 13 - 11 - 1 = 1, a '.', so it
  // matches; "badexample.com" has 'e' there and does not.
  return host.size() > domain.size() && host.ends_with(domain) &&
         host[host.size() - domain.size() - 1] == '.';
}

std::vector<std::string> clean_terms(const std::vector<std::string>& terms) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (const auto& raw : terms) {
    const std::string valid = to_valid_utf8(raw);
    // Repaired before trimming because trim_ws and take_chars expect valid UTF-8; clipping
    // precedes the duplicate test, so terms equal in their first 80 characters count as one.
    const std::string_view term = take_chars(trim_ws(valid), 80);
    if (term.empty()) continue;
    // The key is ASCII lower case only, and the first spelling seen is the one kept.
    if (!seen.insert(ascii_lower(term)).second) continue;
    out.emplace_back(term);
    // The cap counts kept terms, so dropped empties and duplicates do not use up places.
    if (out.size() == 30) break;
  }
  return out;
}

void set_clock_for_tests(Clock clock) {
  std::lock_guard lock(g_clock_mutex);
  g_clock = std::move(clock);
  // An empty Clock clears the flag, so now() returns to the system clock.
  g_clock_set = static_cast<bool>(g_clock);
}

std::chrono::system_clock::time_point now() {
  if (g_clock_set) {
    std::lock_guard lock(g_clock_mutex);
    // Checked again under the lock, because the clock may be cleared between reading the flag and
    // taking the lock.
    if (g_clock) return g_clock();
  }
  return std::chrono::system_clock::now();
}

std::int64_t now_unix() {
  return std::chrono::floor<std::chrono::seconds>(now().time_since_epoch()).count();
}

std::string format_rfc3339(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // floor, not truncation, keeps the fraction in [0, 1 s) even for times before 1970.
  auto secs = floor<seconds>(ns);
  const auto frac = (ns - secs).count();
  const auto day = floor<days>(secs);
  const year_month_day ymd{sys_days(day)};
  const hh_mm_ss hms{secs - day};
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (frac != 0) {
    // Uses the shortest of 3, 6 or 9 digits that is exact: 250 ms gives ".250", 1500 µs gives
    // ".001500".
    if (frac % 1'000'000 == 0)
      out += fmt::format(".{:03}", frac / 1'000'000);
    else if (frac % 1'000 == 0)
      out += fmt::format(".{:06}", frac / 1'000);
    else
      out += fmt::format(".{:09}", frac);
  }
  out += "+00:00";
  return out;
}

std::string now_rfc3339() { return format_rfc3339(now()); }

std::string format_day(std::int64_t unix_seconds) {
  using namespace std::chrono;
  // floor rounds toward the earlier day, so -1 gives 1969-12-31.
  const auto day = floor<days>(sys_seconds(seconds(unix_seconds)));
  const year_month_day ymd{day};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

}  // namespace kestrune::core
