/*
 * Works on UTF-8 text held in byte strings: trimming, case mapping, searching, cleaning,
 * measuring, splitting, number parsing and quoting. The functions share no mutable state. Code
 * that needs Unicode properties steps through code points with decode, where a length of 0 marks
 * an invalid byte, and asks utf8proc's tables; the rest works on bytes, often relying on
 * continuation bytes having the top bits 10. Lowering and searching first test for plain ASCII,
 * which they can handle without decoding. Functions that return string_view give slices of the
 * caller's text, which must outlive them.
 */
#include "util/text.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace vantor {
namespace {

bool is_space_cp(utf8proc_int32_t cp) {
  if (cp == ' ' || (cp >= 0x09 && cp <= 0x0D)) return true;
  if (cp < 0x80) return false;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_ZS || cat == UTF8PROC_CATEGORY_ZL ||
         cat == UTF8PROC_CATEGORY_ZP || cp == 0x85;
}

// decode_utf8 with utf8proc's code point type, for its Unicode tables.
std::size_t decode(std::string_view s, std::size_t i, utf8proc_int32_t& cp) {
  char32_t c = 0;
  const std::size_t n = decode_utf8(s, i, c);
  cp = static_cast<utf8proc_int32_t>(c);
  return n;
}

// The one unconditional lower-case mapping to more than one code point, and
// the one letter whose lower case depends on its neighbours.
constexpr utf8proc_int32_t kCapitalIWithDot = 0x130;
constexpr utf8proc_int32_t kCapitalSigma = 0x3A3;

// Case_Ignorable: marks, format characters, modifiers, and the apostrophes,
// full stops and colons that may stand inside a word.
bool is_case_ignorable(utf8proc_int32_t cp) {
  static constexpr std::array<utf8proc_int32_t, 17> kInWord = {
      0x27,   0x2E,   0x3A,   0xB7,   0x387,  0x55F,  0x5F4,  0x2018, 0x2019,
      0x2024, 0x2027, 0xFE13, 0xFE52, 0xFE55, 0xFF07, 0xFF0E, 0xFF1A};
  if (std::find(kInWord.begin(), kInWord.end(), cp) != kInWord.end()) return true;
  auto cat = utf8proc_category(cp);
  return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
         cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM || cat == UTF8PROC_CATEGORY_SK;
}

// Cased: upper-, lower- and title-case letters, and whatever has a case mapping.
bool is_cased(utf8proc_int32_t cp) {
  auto cat = utf8proc_category(cp);
  if (cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL || cat == UTF8PROC_CATEGORY_LT)
    return true;
  // U+00AA and U+00BA are letters without a case category or a case mapping, yet Unicode counts
  // them as lower-case, so they are named here.
  return cp == 0xAA || cp == 0xBA || utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// The first code point at or after `i` that is not case-ignorable; -1 at the
// end or at an invalid byte.
utf8proc_int32_t next_significant(std::string_view s, std::size_t i) {
  while (i < s.size()) {
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return -1;
    if (!is_case_ignorable(cp)) return cp;
    i += n;
  }
  return -1;
}

// The same looking backwards from just before `end`.
utf8proc_int32_t previous_significant(std::string_view s, std::size_t end) {
  while (end > 0) {
    std::size_t p = end - 1;
    while (p > 0 && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, p, cp);
    // Stepping back over continuation bytes may stop at a sequence that ends early; it must reach
    // exactly to `end` to count, so stray bytes give -1.
    if (n == 0 || p + n != end) return -1;
    if (!is_case_ignorable(cp)) return cp;
    end = p;
  }
  return -1;
}

// A capital sigma ends a word (and lower-cases to ς) when a cased letter comes
// before it and none after it, case-ignorable characters skipped both ways.
bool is_final_sigma(std::string_view s, std::size_t start, std::size_t end) {
  // For ΟΔΟΣ the last Σ has the cased Ο before it and nothing after, so it is final. A lone Σ has
  // no letter before it and is not.
  utf8proc_int32_t before = previous_significant(s, start);
  if (before < 0 || !is_cased(before)) return false;
  utf8proc_int32_t after = next_significant(s, end);
  return after < 0 || !is_cased(after);
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, start, cp);
    // An invalid byte is not a space and ends the trimming, so it stays in the result.
    if (n == 0 || !is_space_cp(cp)) break;
    start += n;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Step back to the start of the previous code point.
    std::size_t p = end - 1;
    while (p > start && (static_cast<unsigned char>(s[p]) & 0xC0) == 0x80) --p;
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, p, cp);
    if (n == 0 || p + n != end || !is_space_cp(cp)) break;
    end = p;
  }
  return s.substr(start, end - start);
}

namespace {

constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

std::uint64_t load8(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Eight ASCII bytes at once with their capitals lowered: a byte from 'A' to
// 'Z' gains 0x20. Each byte is below 0x80, so no sum carries into the next.
std::uint64_t lower8(std::uint64_t w) {
  // The sums set a byte's high bit from 'A' on and from '[' on. 'A' (0x41) gives 0x80 and 0x66:
  // the high bit, shifted by 2, becomes 0x20 and makes 'a'. '[' (0x5B) sets both, so it stays.
  const std::uint64_t at_least_a = w + kEveryByte * (0x80 - 'A');
  const std::uint64_t above_z = w + kEveryByte * (0x7F - 'Z');
  return w | ((at_least_a & ~above_z & kHighBits) >> 2);
}

}  // namespace

// Both run for every model text of every analysis: eight bytes at a time.
bool all_ascii(std::string_view s) {
  // One set high bit anywhere survives the ORs, so a single test at the end is enough. Empty text
  // counts as ASCII.
  std::uint64_t seen = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) seen |= load8(s.data() + i);
  for (; i < s.size(); ++i) seen |= static_cast<unsigned char>(s[i]);
  return (seen & kHighBits) == 0;
}

namespace {

char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Position of the next `lower` or `upper` byte at or after `from`, or npos.
std::size_t find_either(std::string_view text, char lower, char upper, std::size_t from) {
  std::size_t a = text.find(lower, from);
  if (lower == upper) return a;
  // npos is the largest size_t, so min yields the position that was found, and npos when neither
  // was.
  return std::min(a, text.find(upper, from));
}

}  // namespace

// The needle must be lower-case already, as the text alone is lowered. Text beyond ASCII goes
// through a lowered copy, because case mapping there can change lengths and depend on neighbours;
// ASCII text is compared in place.
bool contains_lowered(std::string_view text, std::string_view needle) {
  if (!all_ascii(text)) return contains(to_lower(text), needle);
  if (needle.empty()) return true;
  if (needle.size() > text.size()) return false;
  // memchr finds candidate first bytes; only those are compared further.
  const char first = needle.front();
  const char first_upper = first >= 'a' && first <= 'z' ? static_cast<char>(first - 32) : first;
  // The size test above keeps this subtraction from wrapping. A position past `last`, npos
  // included, ends the loop, which also keeps text[i + j] in bounds.
  const std::size_t last = text.size() - needle.size();
  for (std::size_t i = find_either(text, first, first_upper, 0); i <= last;
       i = find_either(text, first, first_upper, i + 1)) {
    std::size_t j = 1;
    while (j < needle.size() && ascii_lower_char(text[i + j]) == needle[j]) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

std::string to_lower(std::string_view s) {
  std::string out;
  to_lower_into(s, out);
  return out;
}

// `s` must not be a view into `out`, which is cleared before `s` is read when the text is not
// ASCII. ASCII text is copied first and then lowered in place.
void to_lower_into(std::string_view s, std::string& out) {
  if (all_ascii(s)) {
    out.assign(s);
    char* p = out.data();
    std::size_t i = 0;
    for (; i + 8 <= out.size(); i += 8) {
      const std::uint64_t w = lower8(load8(p + i));
      std::memcpy(p + i, &w, sizeof w);
    }
    // The subtraction cast to unsigned char makes one comparison cover both ends: '@' gives 255
    // and '[' gives 26, neither below 26.
    for (; i < out.size(); ++i)
      p[i] = static_cast<char>(p[i] | (static_cast<unsigned char>(p[i] - 'A') < 26 ? 0x20 : 0));
    return;
  }
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    if (cp == kCapitalIWithDot) {
      out += "i\xCC\x87";  // i and a combining dot above
    } else if (cp == kCapitalSigma) {
      // The neighbours are looked up in `s`, not `out`, since the letters after the sigma are not
      // in `out` yet.
      out += is_final_sigma(s, i, i + n) ? "\xCF\x82" : "\xCF\x83";  // ς or σ
    } else {
      append_utf8(out, static_cast<char32_t>(utf8proc_tolower(cp)));
    }
    i += n;
  }
}

std::string to_upper(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : static_cast<char>(c));
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      out.push_back(s[i]);
      ++i;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(utf8proc_toupper(cp)));
    i += n;
  }
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The lead byte carries the length and the top bits, each later byte six more bits under the
// prefix 10. U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, so C3 A9. The value is not checked, so callers
// must pass a valid code point.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string replace_invalid_utf8(std::string_view text) {
  if (is_valid_utf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  char32_t cp = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = decode_utf8(text, i, cp);
    if (n == 0) {
      // Each undecodable byte gets a mark of its own, and decoding resumes at the very next byte
      // so that a good character after it is kept.
      out += kReplacementChar;
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  return out;
}

std::string printable_text(std::string_view text) {
  return replace_control_chars(replace_invalid_utf8(text));
}

std::string_view first_chars(std::string_view text, std::size_t n) {
  std::size_t end = 0;
  for (std::size_t chars = 0; end < text.size() && chars < n; ++chars) {
    // Takes the first byte of a character, then its continuation bytes, so the cut falls between
    // characters.
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(0, end);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::size_t display_width(std::string_view s) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      width += s[i] >= 0x20 ? 1 : 0;
      ++i;
      continue;
    }
    utf8proc_int32_t cp = 0;
    std::size_t n = decode(s, i, cp);
    if (n == 0) {
      ++width;
      ++i;
      continue;
    }
    // Combining marks add 0 and wide characters 2, so e with a combining accent measures 1.
    width += static_cast<std::size_t>(utf8proc_charwidth(cp));
    i += n;
  }
  return width;
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++count;
  return count;
}

bool has_control_chars(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) return true;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F. The upper bound matters: C2 A0 is the
    // no-break space and passes.
    if (c == 0xc2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) return true;
    }
  }
  return false;
}

std::string replace_control_chars(std::string_view s) {
  if (!has_control_chars(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == 0x7f) {
      out += kReplacementChar;
      continue;
    }
    if (c == 0xc2 && i + 1 < s.size()) {
      auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        out += kReplacementChar;
        ++i;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max) {
  // One leading plus is accepted, so +5 gives 5, while a plus alone or a minus is refused.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<double> parse_double(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    bool ok = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    if (!ok) return std::nullopt;  // strtod would accept "inf", "nan" and hex
  }
  std::string copy(s);
  char* end = nullptr;
  errno = 0;
  double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size()) return std::nullopt;
  // Too large a value such as 1e999 becomes infinity and is refused; one too small, such as
  // 1e-999, is kept as strtod returns it.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_lines(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // A final line end adds no empty line: a, LF, LF, b, CR, LF gives a, an empty line and b. Empty
  // text gives no lines.
  while (start < s.size()) {
    std::size_t nl = s.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? s.size() : nl;
    std::string_view line = s.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

// n separators give n + 1 parts, empty ones included: /a/ split at the slash gives an empty part,
// a and another empty part, and empty text gives one empty part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t p = s.find(sep, start);
    if (p == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, p - start));
    start = p + 1;
  }
}

std::string truncate_chars(std::string_view text, std::size_t n) {
  if (char_count(text) <= n) return std::string(text);
  std::size_t keep = n >= 3 ? n - 3 : 0;
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // With n at 6, abcdefgh keeps 3 characters: the loop stops at the first byte of the fourth,
    // and the dots bring the result to six.
    if (seen++ == keep) break;
  }
  return std::string(text.substr(0, i)) + "...";
}

std::string pad_columns(std::string_view text, std::size_t n) {
  std::string out(text);
  std::size_t width = display_width(text);
  // Counts columns, not bytes, so wide characters still line up; text already wide enough is
  // returned whole.
  if (width < n) out.append(n - width, ' ');
  return out;
}

std::string plain_number(double value) {
  // Fixed notation without a precision is the shortest round-trip form; the
  // longest such text (a small subnormal) stays well below this size.
  std::array<char, 400> buf;
  auto [end, ec] =
      std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) return {};
  return std::string(buf.data(), end);
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                 c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    // Encoding goes byte by byte, high half first: a space (0x20) becomes %20 and é becomes
    // %C3%A9.
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

std::string shell_word(std::string_view text) {
  auto plain = [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c >= 0x80 ||
           std::string_view("@%+=:,./_-").find(static_cast<char>(c)) != std::string_view::npos;
  };
  // Empty text must be quoted, or the shell would drop the word.
  if (!text.empty() && std::all_of(text.begin(), text.end(), plain)) return std::string(text);
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace vantor
