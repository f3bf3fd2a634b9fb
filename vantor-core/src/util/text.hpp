#pragma once
// Small text helpers shared by the whole program: trimming, case folding,
// display width and strict number parsing. Everything here is pure.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantor {

// Removes leading and trailing white space (ASCII and Unicode spaces).
std::string_view trim(std::string_view s);

// Full Unicode lower-casing of UTF-8 text (İ becomes i and a combining dot,
// a word-final Σ becomes ς); invalid bytes are kept as they are. ASCII text
// (every catalog name) skips the Unicode tables.
std::string to_lower(std::string_view s);
// The same into `out`, reusing its storage: for loops over many texts.
void to_lower_into(std::string_view s, std::string& out);

// True when every byte is ASCII.
bool all_ascii(std::string_view s);

// Upper-casing of UTF-8 text, each character by its own single mapping; invalid
// bytes are kept as they are.
std::string to_upper(std::string_view s);

// ASCII-only lower-casing, for comparisons the program defines on ASCII.
std::string ascii_lower(std::string_view s);

// True when `haystack` contains `needle`.
inline bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// True when `text`, lower-cased as to_lower does, contains `needle` (lower
// case already). ASCII text is searched in place: the interface searches
// every model's texts at each keystroke.
bool contains_lowered(std::string_view text, std::string_view needle);

// ---- UTF-8. Every reader of UTF-8 text here decodes with decode_utf8, and
// text from outside that is shown or written out as it came has every byte
// that starts no well-formed character replaced by U+FFFD.

// U+FFFD REPLACEMENT CHARACTER in UTF-8.
inline constexpr std::string_view kReplacementChar = "\xEF\xBF\xBD";

// The well-formed character starting at byte `i` (< s.size()): its length, 1
// to 4, with its code point in `cp`; or 0 when the byte starts none (a stray
// continuation byte, an overlong form, a surrogate, a cut sequence or a value
// above U+10FFFF).
inline std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto at = [&](std::size_t k) -> unsigned {
    return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u;
  };
  const auto tail = [](unsigned c) { return (c & 0xC0u) == 0x80u; };
  const unsigned c = at(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  if (c >= 0xC2 && c <= 0xDF) {
    if (!tail(at(1))) return 0;
    cp = ((c & 0x1Fu) << 6) | (at(1) & 0x3Fu);
    return 2;
  }
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned c1 = at(1);
    const bool ok = c == 0xE0   ? (c1 >= 0xA0 && c1 <= 0xBF)
                    : c == 0xED ? (c1 >= 0x80 && c1 <= 0x9F)
                                : tail(c1);
    if (!ok || !tail(at(2))) return 0;
    cp = ((c & 0x0Fu) << 12) | ((c1 & 0x3Fu) << 6) | (at(2) & 0x3Fu);
    return 3;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned c1 = at(1);
    const bool ok = c == 0xF0   ? (c1 >= 0x90 && c1 <= 0xBF)
                    : c == 0xF4 ? (c1 >= 0x80 && c1 <= 0x8F)
                                : tail(c1);
    if (!ok || !tail(at(2)) || !tail(at(3))) return 0;
    cp = ((c & 0x07u) << 18) | ((c1 & 0x3Fu) << 12) | ((at(2) & 0x3Fu) << 6) | (at(3) & 0x3Fu);
    return 4;
  }
  return 0;
}

// Appends the UTF-8 form of the Unicode scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// True when `s` is well-formed UTF-8.
bool is_valid_utf8(std::string_view s);

// The text with every byte that starts no well-formed character replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

// Outside text made safe to show on one line: invalid bytes and controls
// (see has_control_chars) become U+FFFD.
std::string printable_text(std::string_view text);

// The first `n` characters (code points) of the text.
std::string_view first_chars(std::string_view text, std::size_t n);

// True when the text holds a C0 control (NUL to US, DEL) or a UTF-8-encoded C1
// control (U+0080 to U+009F): bytes a terminal or a C string would act on.
bool has_control_chars(std::string_view s);

// The text with each of those controls replaced by U+FFFD, for outside text
// that is shown as it is.
std::string replace_control_chars(std::string_view s);

// Width of UTF-8 text in terminal columns (wide CJK and emoji count two).
std::size_t display_width(std::string_view s);

// Number of Unicode characters (code points) in UTF-8 text.
std::size_t char_count(std::string_view s);

// Text of at most `n` characters (code points): longer texts keep their first
// n-3 characters and end in "...".
std::string truncate_chars(std::string_view text, std::size_t n);

// Text left-aligned in `n` terminal columns (see display_width), filled with spaces.
std::string pad_columns(std::string_view text, std::size_t n);

// The shortest decimal that reads back as `value`, written out in full without
// an exponent and without a trailing ".0" (90, 87.5, 0.000095367431640625).
std::string plain_number(double value);

// Parses an unsigned decimal integer: digits only, with an optional leading '+'.
// Rejects empty text, other characters and values above `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view s, std::uint64_t max = UINT64_MAX);

// Parses a decimal floating-point number in the whole text (no white space).
std::optional<double> parse_double(std::string_view s);

// Splits text into lines on '\n', dropping a '\r' before it.
std::vector<std::string_view> split_lines(std::string_view s);

// Text with every byte but ASCII letters, digits and "-._~" written as %XX
// (upper-case hex), for a URL's query or path.
std::string percent_encode(std::string_view text);

// Splits text on a single character; empty fields are kept.
std::vector<std::string_view> split(std::string_view s, char sep);

// One word of a command printed for pasting into a POSIX shell: the text as
// it is when every byte is one no shell acts on (letters, digits, "@%+=:,./_-"
// and non-ASCII), else in single quotes, each ' written as '\''.
std::string shell_word(std::string_view text);

}  // namespace vantor
