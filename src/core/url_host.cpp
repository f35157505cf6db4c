/*
 * Parses and serializes URL hosts. parse_host decides by the first byte and a flag: a bracketed
 * host is read as IPv6 and written back in compressed form, an opaque host is checked for
 * forbidden bytes and percent-encoded, and anything else is a domain. A domain is percent-decoded,
 * then lower-cased when it is plain ASCII or otherwise mapped by ICU's UTS #46 ToASCII, and
 * checked for forbidden bytes. When its last label is numeric, it is reparsed as IPv4 and replaced
 * by dotted decimal. Each result is appended to the caller's out string.
 */
#include "core/url_host.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>

#include "core/percent_encode.hpp"

namespace kestrune::core {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  // OR-ing 0x20 lower-cases ASCII letters, so 'A' to 'F' and 'a' to 'f' both give 10 to 15.
  const char l = static_cast<char>(c | 0x20);
  if (l >= 'a' && l <= 'f') return l - 'a' + 10;
  return -1;
}

// Bytes that may never appear in a host.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Bytes that may never appear in a domain after IDNA mapping.
bool is_forbidden_domain_byte(unsigned char c) {
  // c < 0x20 adds every C0 control beyond those already listed for hosts.
  return is_forbidden_host_byte(c) || c < 0x20 || c == '%' || c == 0x7f;
}

// ---- IPv4 ----

constexpr std::uint64_t k_number_cap = std::uint64_t{1} << 40;  // past any valid address

// One dotted part: decimal, octal with a leading "0", hex after "0x"; nullopt when malformed.
// Values that do not fit are capped (they fail the range checks anyway).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0x" leaves s empty and parses as 0, and a lone "0" stays decimal. In octal the digits
  // 8 and 9 fail, so "08" is malformed.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = radix == 16 ? hex_value(c) : (is_ascii_digit(c) ? c - '0' : -1);
    if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
    value = value * radix + static_cast<unsigned>(digit);
    // Saturating at 2^40 keeps value * 16 from overflowing 64 bits, and any capped part still
    // fails the range checks of parse_ipv4.
    if (value > k_number_cap) value = k_number_cap;
  }
  return value;
}

// True when the last dotted label (ignoring one trailing dot) is a number, which makes the
// whole host an IPv4 address or invalid.
bool ends_in_number(std::string_view s) {
  // For "a.0x" the last label "0x" parses as 0, so the host is sent to parse_ipv4, which rejects
  // it. For "example.com." the last label is "com", which is not a number.
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  if (s.empty()) return false;
  const auto dot = s.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
  if (last.empty()) return false;
  bool all_digits = true;
  for (char c : last) all_digits = all_digits && is_ascii_digit(c);
  return all_digits || parse_ipv4_number(last).has_value();
}

bool parse_ipv4(std::string_view s, std::uint32_t& address) {
  if (!s.empty() && s.back() == '.') s.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    const auto dot = s.find('.');
    // Checked before each part is read, so a fifth part fails.
    if (count == 4) return false;
    const auto n = parse_ipv4_number(s.substr(0, dot));
    if (!n) return false;
    numbers[count++] = *n;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the others left: below 2^32 when it is alone, below 2^8 after
  // three others.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return false;
  std::uint64_t value = last;
  for (std::size_t i = 0; i + 1 < count; ++i) value += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(value);
  return true;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((address >> (8 * i)) & 0xff);
    if (i != 0) out += '.';
  }
}

// ---- IPv6 ----

bool parse_ipv6(std::string_view s, std::array<std::uint16_t, 8>& address) {
  address.fill(0);
  const std::size_t n = s.size();
  std::size_t p = 0;
  auto at = [&](std::size_t i) { return i < n ? s[i] : '\0'; };  // '\0' stands for the end
  int piece = 0;
  int compress = -1;
  // A leading colon must be part of "::", and the compressed run then starts at piece 1.
  if (at(p) == ':') {
    if (at(p + 1) != ':') return false;
    p += 2;
    compress = ++piece;
  }
  while (p < n) {
    if (piece == 8) return false;
    // A single colon after a piece is consumed below, so a colon seen here is the second of "::".
    // Only one "::" is allowed.
    if (at(p) == ':') {
      if (compress >= 0) return false;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // At most four hex digits make a piece; a fifth fails the check below because it is neither
    // ":" nor the end.
    while (length < 4 && p < n && hex_value(s[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(s[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {  // an embedded IPv4 address fills the last two pieces
      if (length == 0) return false;
      // The digits read as hex are reread as the first decimal part of an IPv4 address, which
      // needs pieces 6 and 7 to be free.
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (p < n) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (s[p] == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return false;
          }
        }
        if (!is_ascii_digit(at(p))) return false;
        while (is_ascii_digit(at(p))) {
          const int number = s[p] - '0';
          if (ipv4_piece < 0) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++p;
        }
        // Two decimal parts pack into one 16-bit piece, high byte first.
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A trailing single ":" is invalid.
      if (p == n) return false;
    } else if (p < n) {
      return false;
    }
    address[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress >= 0) {
    // Pieces written after "::" move to the end of the array. For "1::2", piece 0 is 1 and
    // compress is 2; the 2 lands in piece 2 and is swapped into piece 7, giving 1:0:0:0:0:0:0:2.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    // Without "::", exactly eight pieces are needed.
    return false;
  }
  return true;
}

// Lower-case hex pieces; the first longest run of two or more zero pieces becomes "::".
void serialize_ipv6(const std::array<std::uint16_t, 8>& address, std::string& out) {
  int best = -1;
  // Starting at 1 means only a run of two or more zero pieces can win, and the strict > keeps the
  // first of several equal runs.
  int best_length = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j;
  }
  static constexpr char k_hex[] = "0123456789abcdef";
  for (int i = 0; i < 8;) {
    if (i == best) {
      // The piece before the run has already written its ":", so a run in the middle adds one
      // colon and a run at the start writes both. For 1:0:0:0:0:0:0:2 the result is "1::2".
      out += i == 0 ? "::" : ":";
      i += best_length;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (address[i] >> shift) & 15;
      // Leading zero digits are skipped, but the last digit is always written, so a zero piece
      // prints "0".
      if (digit != 0 || started || shift == 0) {
        out += k_hex[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
    ++i;
  }
}

// ---- domains ----

const UIDNA* uts46() {
  // Opened once; if opening fails it stays null, and every domain that needs IDNA is then
  // rejected.
  static const UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    const UIDNA* p =
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status);
    return U_SUCCESS(status) ? p : nullptr;
  }();
  return idna;
}

// ICU reports these even though URLs neither check hyphens nor DNS lengths.
constexpr std::uint32_t k_ignored_idna_errors =
    UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
    UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 ToASCII of `domain` (UTF-8) appended to `out`; false on an IDNA error.
bool idna_to_ascii(std::string_view domain, std::string& out) {
  const UIDNA* idna = uts46();
  // ICU takes the length as an int32_t.
  if (idna == nullptr || domain.size() > 0x7fffffff) return false;
  std::array<char, 256> stack_buf;
  std::string heap_buf;
  char* dest = stack_buf.data();
  int32_t capacity = static_cast<int32_t>(stack_buf.size());
  // When the result is longer than 256 bytes, the first call reports an overflow along with the
  // needed length, and the second call writes into a heap buffer of that size.
  for (int attempt = 0; attempt < 2; ++attempt) {
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length = uidna_nameToASCII_UTF8(
        idna, domain.data(), static_cast<int32_t>(domain.size()), dest, capacity, &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      heap_buf.resize(static_cast<std::size_t>(length));
      dest = heap_buf.data();
      capacity = length;
      continue;
    }
    // The errors in k_ignored_idna_errors are tolerated; any other error fails the domain.
    if (U_FAILURE(status) || (info.errors & ~k_ignored_idna_errors) != 0) return false;
    out.append(dest, static_cast<std::size_t>(length));
    return true;
  }
  return false;
}

// True when IDNA would change nothing but the case of `s`: ASCII only, no "xn--" label.
bool is_plain_ascii_domain(std::string_view s) {
  bool label_start = true;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) return false;
    // A label that starts with "xn--", in any case, is sent to IDNA so that its Punycode is
    // checked.
    if (label_start && (c | 0x20) == 'x' && i + 3 < s.size() && (s[i + 1] | 0x20) == 'n' &&
        s[i + 2] == '-' && s[i + 3] == '-') {
      return false;
    }
    label_start = c == '.';
  }
  return true;
}

bool parse_domain(std::string_view input, std::string& out) {
  const std::size_t start = out.size();
  std::string decoded;
  std::string_view domain = input;
  // Percent-decoding comes first, so "%41.com" is handled as "A.com" and comes out as "a.com".
  if (input.find('%') != std::string_view::npos) {
    decoded = percent_decode(input);
    domain = decoded;
  }
  if (is_plain_ascii_domain(domain)) {
    // Only A to Z change, so "EXAMPLE.com" becomes "example.com".
    for (char c : domain) out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c;
  } else if (!idna_to_ascii(domain, out)) {
    return false;
  }
  // Only the bytes appended in this call are checked; whatever out held before start is not looked
  // at.
  const std::string_view ascii = std::string_view(out).substr(start);
  if (ascii.empty()) return false;
  for (char c : ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return false;
  }
  if (ends_in_number(ascii)) {
    std::uint32_t address = 0;
    if (!parse_ipv4(ascii, address)) return false;
    out.resize(start);
    serialize_ipv4(address, out);
  }
  return true;
}

bool parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    // '%' is not a forbidden host byte, so an opaque host may carry escapes.
    if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return false;
  }
  percent_encode_append(out, input, EncodeSet::c0_control);
  return true;
}

}  // namespace

bool parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" or a missing "]" fails; the brackets are stripped before IPv6 parsing and written
    // back around the serialized address.
    if (input.size() < 2 || input.back() != ']') return false;
    std::array<std::uint16_t, 8> address;
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return false;
    out += '[';
    serialize_ipv6(address, out);
    out += ']';
    return true;
  }
  if (is_opaque) return parse_opaque_host(input, out);
  return parse_domain(input, out);
}

}  // namespace kestrune::core
