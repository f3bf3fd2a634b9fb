/*
 * A pull scanner for JSON: the caller walks the text in order, and each call checks and consumes
 * the next piece without building a tree. Position, nesting depth and a first-item flag are the
 * state the methods share. A container is read by begin_object or begin_array, then next_member or
 * next_element until it returns false, with the value read or skipped after each true. Errors are
 * thrown with the byte offset, and finish confirms that nothing follows the document.
 */
#include "util/json_scan.hpp"

#include <fmt/format.h>

#include <charconv>
#include <string>

#include "util/text.hpp"

namespace vantor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is no hex digit, which read_hex4 relies on.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

JsonScan::JsonScan(std::string_view text, int max_depth) : s_(text), max_depth_(max_depth) {}

// Does not return. Callers depend on that: they index the text right after a bounds check that
// ends in fail.
void JsonScan::fail(std::string_view what) const {
  throw JsonScanError(fmt::format("{} at byte {}", what, pos_));
}

void JsonScan::skip_ws() {
  while (pos_ < s_.size()) {
    const char c = s_[pos_];
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
    ++pos_;
  }
}

// Looks without consuming. On return `pos_` is inside the text and on the character returned, so
// callers may step over it with a plain increment.
char JsonScan::next_char() {
  skip_ws();
  if (pos_ >= s_.size()) fail("unexpected end of the document");
  return s_[pos_];
}

JsonScan::Kind JsonScan::peek() {
  switch (next_char()) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
    case 'f':
      return Kind::Bool;
    case 'n':
      return Kind::Null;
    // Any other character counts as a number here; one that cannot start a value is rejected when
    // it is scanned.
    default:
      return Kind::Number;
  }
}

void JsonScan::enter() {
  // Counts first, then compares: with a limit of 1, `[]` passes and the second bracket of `[[`
  // fails.
  if (++depth_ > max_depth_) fail(fmt::format("nested deeper than {} levels", max_depth_));
}

void JsonScan::begin_object() {
  if (next_char() != '{') fail("expected an object");
  ++pos_;
  enter();
  // One flag serves every level. The first next_member or next_element call clears it, even in an
  // empty container, so it is already false when the scan returns to the outer one.
  first_ = true;
}

// The value must be consumed between two calls; otherwise its first character is found where `,`
// or `}` is due.
bool JsonScan::next_member(std::string& key) {
  const char c = next_char();
  const bool first = first_;
  first_ = false;
  if (c == '}') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') fail("expected `,` or `}`");
    ++pos_;
    // A comma has to be followed by a name, so `{"a":1,}` fails here.
    if (next_char() != '"') fail("expected a member name");
  }
  key.clear();
  scan_string(&key);
  if (next_char() != ':') fail("expected `:`");
  ++pos_;
  return true;
}

void JsonScan::begin_array() {
  if (next_char() != '[') fail("expected an array");
  ++pos_;
  enter();
  first_ = true;
}

bool JsonScan::next_element() {
  const char c = next_char();
  const bool first = first_;
  first_ = false;
  if (c == ']') {
    ++pos_;
    --depth_;
    return false;
  }
  if (!first) {
    if (c != ',') fail("expected `,` or `]`");
    // What follows the comma is left to the caller's read of the value: in `[1,]` that read meets
    // the `]`.
    ++pos_;
  }
  return true;
}

// Decodes into `out`, or only checks and steps over the string when `out` is null. Each round
// takes a plain run, then deals with the one byte that ended it: the closing quote, an error, a
// UTF-8 sequence or an escape.
void JsonScan::scan_string(std::string* out) {
  if (next_char() != '"') fail("expected a string");
  ++pos_;
  for (;;) {
    const std::size_t start = pos_;
    // Plain ASCII runs go in at once.
    while (pos_ < s_.size()) {
      const auto b = static_cast<unsigned char>(s_[pos_]);
      if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) break;
      ++pos_;
    }
    if (out) out->append(s_.substr(start, pos_ - start));
    if (pos_ >= s_.size()) fail("unterminated string");
    const auto b = static_cast<unsigned char>(s_[pos_]);
    if (b == '"') {
      ++pos_;
      return;
    }
    if (b < 0x20) fail("control character in a string");
    if (b >= 0x80) {
      char32_t cp = 0;
      // Gives the length of the sequence at `pos_`, with 0 for a malformed one. The bytes are
      // copied as they are, so the code point itself is not used.
      const std::size_t n = decode_utf8(s_, pos_, cp);
      if (n == 0) fail("a string that is not UTF-8");
      if (out) out->append(s_.substr(pos_, n));
      pos_ += n;
      continue;
    }
    // An escape.
    if (pos_ + 1 >= s_.size()) fail("unterminated string");
    const char e = s_[pos_ + 1];
    pos_ += 2;
    char plain = 0;
    switch (e) {
      case '"':
      case '\\':
      case '/':
        plain = e;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u':
        break;
      default:
        fail("unknown escape in a string");
    }
    if (plain) {
      if (out) *out += plain;
      continue;
    }
    auto read_hex4 = [this]() -> char32_t {
      if (pos_ + 4 > s_.size()) fail("short \\u escape");
      char32_t v = 0;
      for (int i = 0; i < 4; ++i) {
        const int h = hex_value(s_[pos_ + static_cast<std::size_t>(i)]);
        if (h < 0) fail("bad \\u escape");
        v = v * 16 + static_cast<char32_t>(h);
      }
      pos_ += 4;
      return v;
    };
    char32_t cp = read_hex4();
    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
      const std::size_t back = pos_;
      pos_ += 2;
      const char32_t low = read_hex4();
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      } else {
        pos_ = back;  // the second escape stands on its own
      }
    }
    // A lone surrogate becomes U+FFFD, as Go's decoder makes it.
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    if (out) append_utf8(*out, cp);
  }
}

// Steps over a number by JSON's grammar without converting it. A leading zero stands alone: in
// `01` the scan stops after the 0, and the 1 is left for the next call to refuse.
void JsonScan::scan_number() {
  skip_ws();
  if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
  if (pos_ >= s_.size() || !is_digit(s_[pos_])) fail("expected a value");
  if (s_[pos_] == '0') {
    ++pos_;
  } else {
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && s_[pos_] == '.') {
    ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) fail("bad number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
  if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
    if (pos_ >= s_.size() || !is_digit(s_[pos_])) fail("bad number");
    while (pos_ < s_.size() && is_digit(s_[pos_])) ++pos_;
  }
}

void JsonScan::expect_literal(std::string_view word) {
  skip_ws();
  // substr stops at the end of the text, so a cut-off `tru` simply compares unequal.
  if (s_.substr(pos_, word.size()) != word) fail("expected a value");
  pos_ += word.size();
}

std::string JsonScan::string() {
  std::string out;
  scan_string(&out);
  return out;
}

double JsonScan::number() {
  // peek also skips white space, so `start` below falls on the number's first byte.
  if (peek() != Kind::Number) fail("expected a number");
  const std::size_t start = pos_;
  scan_number();
  double v = 0;
  const char* first = s_.data() + start;
  const char* last = s_.data() + pos_;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // Text such as `1e999` is valid JSON but does not fit a double.
  if (ec != std::errc() || ptr != last) fail("a number out of range");
  return v;
}

bool JsonScan::boolean() {
  const char c = next_char();
  if (c == 't') {
    expect_literal("true");
    return true;
  }
  if (c != 'f') fail("expected true or false");
  expect_literal("false");
  return false;
}

// False leaves the value unread, so a caller can try this first and then read the type it expects.
bool JsonScan::null() {
  if (next_char() != 'n') return false;
  expect_literal("null");
  return true;
}

// Checks one whole value and returns its text exactly as written, without the white space around
// it. It loops over its own stack instead of recursing, and leaves `depth_` and `first_`
// untouched, so the enclosing container carries on as if the value had been read.
std::string_view JsonScan::skip() {
  const std::size_t start = (skip_ws(), pos_);
  // The open containers of the skipped value, innermost last.
  std::string open;
  // True while a value is due, false once one has just ended.
  bool want_value = true;
  for (;;) {
    if (want_value) {
      const char c = next_char();
      if (c == '{' || c == '[') {
        // Levels already entered count too: with a limit of 3 and `depth_` 2, `[[]]` fails at its
        // second bracket, as 2 + 1 + 1 = 4.
        if (depth_ + static_cast<int>(open.size()) + 1 > max_depth_)
          fail(fmt::format("nested deeper than {} levels", max_depth_));
        ++pos_;
        open += c;
        const char close = c == '{' ? '}' : ']';
        // An empty container has to be closed here. After a comma a closing bracket is not
        // accepted, which is how `[1,]` is refused.
        if (next_char() == close) {
          ++pos_;
          open.pop_back();
          want_value = false;
          continue;
        }
        if (c == '{') {
          scan_string(nullptr);
          if (next_char() != ':') fail("expected `:`");
          ++pos_;
        }
        continue;
      }
      if (c == '"') {
        scan_string(nullptr);
      } else if (c == 't') {
        expect_literal("true");
      } else if (c == 'f') {
        expect_literal("false");
      } else if (c == 'n') {
        expect_literal("null");
      } else {
        scan_number();
      }
      want_value = false;
      continue;
    }
    // Tested before any white space is skipped, so the returned text ends with the value.
    if (open.empty()) return s_.substr(start, pos_ - start);
    const char c = next_char();
    const bool object = open.back() == '{';
    // A closed container is itself a finished value, so the loop goes on with its parent still not
    // wanting one.
    if (c == (object ? '}' : ']')) {
      ++pos_;
      open.pop_back();
      continue;
    }
    if (c != ',') fail(object ? "expected `,` or `}`" : "expected `,` or `]`");
    ++pos_;
    if (object) {
      scan_string(nullptr);
      if (next_char() != ':') fail("expected `:`");
      ++pos_;
    }
    want_value = true;
  }
}

// White space is skipped first, so this is the offset at which the next token starts.
std::size_t JsonScan::mark() {
  skip_ws();
  return pos_;
}

void JsonScan::finish() {
  skip_ws();
  if (pos_ != s_.size()) fail("text after the document");
}

// Matches without regard to case, and `field` must be given in lower case: key `ID` matches `id`,
// but a field `ID` would match nothing.
bool go_field_name_matches(std::string_view key, std::string_view field) {
  std::size_t i = 0;
  for (char f : field) {
    if (i >= key.size()) return false;
    const char c = key[i];
    if (static_cast<unsigned char>(c) < 0x80) {
      const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
      if (lower != f) return false;
      ++i;
      continue;
    }
    // U+017F, the long s, folds to `s` in Unicode; U+212A, the Kelvin sign below, folds to `k`.
    // They take two and three bytes, hence the separate index into the key.
    if (f == 's' && key.substr(i, 2) == "\xC5\xBF") {
      i += 2;
      continue;
    }
    if (f == 'k' && key.substr(i, 3) == "\xE2\x84\xAA") {
      i += 3;
      continue;
    }
    return false;
  }
  // Refuses a key that merely begins with the field, such as `ids` for `id`.
  return i == key.size();
}

}  // namespace vantor
