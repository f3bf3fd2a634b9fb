/*
 * Parses a JSON array of catalog entries straight into CatalogModel records, without building a
 * tree. Reader is a cursor over the text; entry() turns each key into a position in the field
 * list, and the type of the member at that position selects the read_value overload that consumes
 * the value. Every fault found here goes through Reader::fail, which throws with the cursor's line
 * and column. The strict read lets the first such exception out, while the lenient one catches it
 * per entry, rewinds to the entry's start, steps over it and records the problem.
 */
#include "models/catalog_reader.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>

#include "models/catalog.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Bounds the recursion of skip(): a value nested 64 levels below the skipped one still passes, and
// one level more fails.
constexpr int kMaxDepth = 64;

// `d` is set for every number read, but `u` has meaning only when is_unsigned is true. "12" fills
// both; "12.0", "-3" and an integer above 64 bits leave is_unsigned false.
struct Number {
  bool is_unsigned = false;  // a non-negative integer that fits in 64 bits
  std::uint64_t u = 0;
  double d = 0.0;
};

// Holds a view, not a copy, so the text must outlive the reader and any key view taken from it.
class Reader {
 public:
  explicit Reader(std::string_view text) : s_(text) {}

  std::size_t position() const { return pos_; }
  void seek(std::size_t pos) { pos_ = pos; }
  // Off while stepping over an entry already found faulty: a bad byte in it
  // must not hide where it ends.
  void check_utf8(bool on) { check_utf8_ = on; }

  [[noreturn]] void fail(std::string_view what) const {
    std::size_t line = 1, col = 1;
    for (std::size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        col = 1;
      } else {
        ++col;
      }
    }
    throw CatalogParseError(fmt::format("{} at line {} column {}", what, line, col));
  }

  void skip_ws() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++pos_;
    }
  }

  // Skips whitespace but consumes nothing else. End of input throws here, so callers can use the
  // returned character without a bounds check.
  char peek() {
    skip_ws();
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    return s_[pos_];
  }

  void expect(char c) {
    if (peek() != c) fail(fmt::format("expected `{}`", c));
    ++pos_;
  }

  // After a member or element: true when another one follows.
  bool more(char close) {
    // A trailing comma is not caught here: for "[1,]" this returns true, and the read of the next
    // element then fails on the bracket.
    char c = peek();
    if (c == ',') {
      ++pos_;
      return true;
    }
    if (c == close) {
      ++pos_;
      return false;
    }
    fail(fmt::format("expected `,` or `{}`", close));
  }

  bool at(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }

  void finish() {
    skip_ws();
    if (pos_ != s_.size()) fail("trailing characters");
  }

  std::string string() {
    if (peek() != '"') fail("expected a string");
    ++pos_;
    std::size_t start = pos_;
    // Fast path: no escapes.
    while (pos_ < s_.size() && s_[pos_] != '"' && s_[pos_] != '\\') {
      if (static_cast<unsigned char>(s_[pos_]) < 0x20) fail("control character in string");
      ++pos_;
    }
    if (pos_ >= s_.size()) fail("EOF while parsing a string");
    std::string out(s_.substr(start, pos_ - start));
    // The cursor stands on the closing quote or the first backslash, so a string without escapes
    // skips this loop. The end-of-input checks before the loop and at the end of each pass keep
    // the index in range.
    while (s_[pos_] != '"') {
      char c = s_[pos_++];
      if (static_cast<unsigned char>(c) < 0x20) fail("control character in string");
      if (c != '\\') {
        out.push_back(c);
      } else {
        unescape(out);
      }
      if (pos_ >= s_.size()) fail("EOF while parsing a string");
    }
    ++pos_;
    // Runs on the decoded result, so raw bytes and expanded escapes are checked together.
    if (check_utf8_ && !is_valid_utf8(out)) fail("invalid UTF-8 in string");
    return out;
  }

  // A member name; points into the document unless it holds escapes (then into `scratch`).
  std::string_view key(std::string& scratch) {
    if (peek() != '"') fail("expected a string");
    std::size_t start = pos_ + 1, end = start;
    while (end < s_.size() && s_[end] != '"' && s_[end] != '\\' &&
           static_cast<unsigned char>(s_[end]) >= 0x20 &&
           static_cast<unsigned char>(s_[end]) < 0x80)
      ++end;
    if (end < s_.size() && s_[end] == '"') {
      pos_ = end + 1;
      return s_.substr(start, end - start);
    }
    // An escape, a control character or a non-ASCII byte stopped the scan. The cursor has not left
    // the opening quote, so string() rereads the whole key with its full checks.
    scratch = string();
    return scratch;
  }

  Number number() {
    skip_ws();
    std::size_t start = pos_;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    std::size_t int_start = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    if (pos_ == int_start) fail("expected a number");
    // JSON allows no leading zeros: "0" and "-0" pass, "01" does not.
    if (s_[int_start] == '0' && pos_ - int_start > 1) fail("invalid number");
    bool integral = true;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integral = false;
      std::size_t frac = ++pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == frac) fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      integral = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      std::size_t exp = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == exp) fail("invalid number");
    }
    std::string_view text = s_.substr(start, pos_ - start);
    Number n;
    if (integral && text[0] != '-') {
      auto r = std::from_chars(text.data(), text.data() + text.size(), n.u);
      // An integer too large for 64 bits is no error yet; it stays available as a double, and
      // unsigned_value() rejects it where an integer is needed.
      n.is_unsigned = r.ec == std::errc();
    }
    auto r = std::from_chars(text.data(), text.data() + text.size(), n.d);
    if (r.ec != std::errc() || !std::isfinite(n.d)) fail("number out of range");
    return n;
  }

  bool boolean() {
    skip_ws();
    // Only the prefix is compared, so "truex" yields true here and fails at the next expect, more
    // or finish, which meets the "x".
    if (s_.substr(pos_, 4) == "true") {
      pos_ += 4;
      return true;
    }
    if (s_.substr(pos_, 5) == "false") {
      pos_ += 5;
      return false;
    }
    fail("expected a boolean");
  }

  // Consumes `null` if it stands next.
  bool null() {
    skip_ws();
    if (s_.substr(pos_, 4) != "null") return false;
    pos_ += 4;
    return true;
  }

  // Skips any value (unknown keys are ignored, but must still be valid JSON).
  void skip(int depth = 0) {
    // Nested values go one level deeper per call, so hostile or accidental deep nesting ends in a
    // parse error instead of exhausting the stack.
    if (depth > kMaxDepth) fail("recursion limit exceeded");
    char c = peek();
    if (c == '"') {
      string();
    } else if (c == '{') {
      ++pos_;
      if (at('}')) return;
      do {
        string();
        expect(':');
        skip(depth + 1);
      } while (more('}'));
    } else if (c == '[') {
      ++pos_;
      if (at(']')) return;
      do skip(depth + 1);
      while (more(']'));
    } else if (c == 't' || c == 'f') {
      boolean();
    } else if (c == 'n') {
      if (!null()) fail("expected a value");
    } else {
      number();
    }
  }

 private:
  unsigned hex4() {
    if (pos_ + 4 > s_.size()) fail("EOF while parsing a string");
    unsigned v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9')
        v |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f')
        v |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        v |= static_cast<unsigned>(c - 'A' + 10);
      else
        fail("invalid escape");
    }
    return v;
  }

  void unescape(std::string& out) {
    if (pos_ >= s_.size()) fail("EOF while parsing a string");
    char e = s_[pos_++];
    switch (e) {
      case '"':
        out.push_back('"');
        return;
      case '\\':
        out.push_back('\\');
        return;
      case '/':
        out.push_back('/');
        return;
      case 'b':
        out.push_back('\b');
        return;
      case 'f':
        out.push_back('\f');
        return;
      case 'n':
        out.push_back('\n');
        return;
      case 'r':
        out.push_back('\r');
        return;
      case 't':
        out.push_back('\t');
        return;
      case 'u':
        break;
      default:
        fail("invalid escape");
    }
    unsigned cp = hex4();
    // Characters above U+FFFF come as two escapes, each carrying 10 bits. D83D then DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Half a pair is refused, since it has no valid
    // UTF-8 form.
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (s_.substr(pos_, 2) != "\\u") fail("lone leading surrogate");
      pos_ += 2;
      unsigned low = hex4();
      if (low < 0xDC00 || low > 0xDFFF) fail("invalid low surrogate");
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      fail("lone trailing surrogate");
    }
    append_utf8(out, static_cast<char32_t>(cp));
  }

  std::string_view s_;
  std::size_t pos_ = 0;
  bool check_utf8_ = true;
};

// A field's position in kCatalogFields.
enum Field : unsigned {
// Each list entry becomes one enumerator, numbered from 0. The number serves as an index into
// kCatalogFields, as a bit in the masks and as a count of visited fields, so all of these must
// share the list's order.
#define VANTOR_CATALOG_FIELD(member, ...) k_##member,
#include "models/catalog_fields.def"
  kFieldCount
};
static_assert(kFieldCount <= 32, "the seen and required sets are 32-bit masks");

// Bit i is set when field i is required; with only fields 0 and 2 required the mask would be 5.
// entry() compares it with the fields it has seen.
constexpr unsigned kRequired = [] {
  unsigned mask = 0;
  for (unsigned i = 0; i < kFieldCount; ++i)
    if (kCatalogFields[i].presence == FieldPresence::Required) mask |= 1u << i;
  return mask;
}();

// The match is exact, including letter case. -1 marks an unknown key, which entry() skips.
int field_of(std::string_view key) {
  for (unsigned i = 0; i < kFieldCount; ++i)
    if (kCatalogFields[i].key == key) return static_cast<int>(i);
  return -1;
}

// The literal must be written as a plain integer: "3.0", "1e3" and "-1" are refused even where the
// value would be whole or close to the range.
std::uint64_t unsigned_value(Reader& r, std::uint64_t max) {
  Number n = r.number();
  if (!n.is_unsigned) r.fail("expected an unsigned integer");
  if (n.u > max) r.fail("integer out of range");
  return n.u;
}

GgufSource gguf_source(Reader& r) {
  r.expect('{');
  GgufSource src;
  // Flags, not empty strings, record presence, so a member given as "" counts as present and a
  // second one is still a duplicate.
  bool has_repo = false, has_provider = false;
  if (!r.at('}')) {
    do {
      std::string key = r.string();
      r.expect(':');
      if (key == "repo") {
        if (has_repo) r.fail("duplicate field `repo`");
        src.repo = r.string();
        has_repo = true;
      } else if (key == "provider") {
        if (has_provider) r.fail("duplicate field `provider`");
        src.provider = r.string();
        has_provider = true;
      } else {
        r.skip();
      }
    } while (r.more('}'));
  }
  if (!has_repo) r.fail("missing field `repo`");
  if (!has_provider) r.fail("missing field `provider`");
  return src;
}

// One value of a field's type, held to the field's check.
void read_value(Reader& r, std::string& v, FieldCheck) { v = r.string(); }

void read_value(Reader& r, bool& v, FieldCheck) { v = r.boolean(); }

void read_value(Reader& r, double& v, FieldCheck check) {
  v = r.number().d;
  if (check == FieldCheck::NonNegative && v < 0) r.fail("expected a non-negative number");
}

void read_value(Reader& r, std::uint64_t& v, FieldCheck) { v = unsigned_value(r, UINT64_MAX); }

void read_value(Reader& r, std::uint32_t& v, FieldCheck check) {
  // The upper bound makes the cast lossless: 4294967296 fails instead of wrapping to 0.
  v = static_cast<std::uint32_t>(unsigned_value(r, UINT32_MAX));
  if (check == FieldCheck::Positive && v == 0) r.fail("expected a positive integer");
}

void read_value(Reader& r, ModelFormat& v, FieldCheck) {
  auto format = parse_model_format(r.string());
  if (!format) r.fail("unknown variant in `format`");
  v = *format;
}

void read_value(Reader& r, Capability& v, FieldCheck) {
  auto cap = parse_capability(r.string());
  if (!cap) r.fail("unknown variant in `capabilities`, expected `vision` or `tool_use`");
  v = *cap;
}

void read_value(Reader& r, GgufSource& v, FieldCheck) { v = gguf_source(r); }

// `null` leaves the member untouched, which in a fresh model is the same as leaving the key out.
// Any other value must satisfy the inner type and its check.
template <typename T>
void read_value(Reader& r, std::optional<T>& v, FieldCheck check) {
  if (r.null()) return;
  read_value(r, v.emplace(), check);
}

// The check applies to each element. `null` is not accepted in place of the array, and an empty
// array leaves the vector as it was.
template <typename T>
void read_value(Reader& r, std::vector<T>& v, FieldCheck check) {
  r.expect('[');
  if (r.at(']')) return;
  do read_value(r, v.emplace_back(), check);
  while (r.more(']'));
}

// Visits every field but reads only at position f. The lambda is instantiated for each member
// type, which is how a run-time number reaches the right read_value overload.
void read_field(Reader& r, unsigned f, CatalogModel& m) {
  unsigned i = 0;
  visit_catalog_fields(m, [&](const CatalogFieldInfo& info, auto& value) {
    if (i++ == f) read_value(r, value, info.check);
  });
}

// What is known of the entry being read when it turns out faulty.
struct EntryTrace {
  std::string_view field;  // the member being read, empty between members
  std::string name;
};

// `trace` is null in the strict read. When this throws, the trace keeps what was known at that
// moment, and the half-filled model is dropped.
CatalogModel entry(Reader& r, EntryTrace* trace = nullptr) {
  r.expect('{');
  CatalogModel m;
  unsigned seen = 0;
  if (!r.at('}')) {
    do {
      std::string scratch;
      std::string_view key = r.key(scratch);
      r.expect(':');
      int f = field_of(key);
      if (f < 0) {
        r.skip();
        // In a do-while loop this jumps to the condition, so more() still consumes the comma or
        // closing brace.
        continue;
      }
      if (seen & (1u << f)) r.fail(fmt::format("duplicate field `{}`", key));
      seen |= 1u << f;
      if (trace) trace->field = kCatalogFields[f].key;
      read_field(r, static_cast<unsigned>(f), m);
      if (trace) {
        // Cleared after a successful read, so a later fault in a comma or key is not blamed on
        // this field.
        trace->field = {};
        if (f == k_name) trace->name = m.name;
      }
    } while (r.more('}'));
  }
  // Presence is judged by key, not by value. With several fields missing, the first in list order
  // is reported.
  if ((seen & kRequired) != kRequired) {
    for (unsigned i = 0; i < kFieldCount; ++i)
      if ((kRequired & (1u << i)) && !(seen & (1u << i)))
        r.fail(fmt::format("missing field `{}`", kCatalogFields[i].key));
  }
  // "-7B" would give a size no fit check can use.
  const double params = params_billions(m);
  if (!std::isfinite(params) || params < 0) {
    // The member loop has already cleared the trace, so the field is named again for this check.
    if (trace) trace->field = kCatalogFields[k_parameter_count].key;
    r.fail("expected a non-negative parameter count");
  }
  return m;
}

// The `name` of the object starting at the reader's position, when it has a
// string one; leaves the reader after the object.
std::string name_of_object(Reader& r) {
  std::string name;
  r.expect('{');
  if (r.at('}')) return name;
  do {
    std::string key = r.string();
    r.expect(':');
    if (key == "name" && r.peek() == '"')
      name = r.string();
    else
      r.skip();
  } while (r.more('}'));
  return name;
}

}  // namespace

// All or nothing: one faulty entry, or text after the closing bracket, throws and no models are
// returned.
std::vector<CatalogModel> read_catalog_entries(std::string_view text) {
  Reader r(text);
  std::vector<CatalogModel> models;
  r.expect('[');
  if (!r.at(']')) {
    models.reserve(1024);
    do models.push_back(entry(r));
    while (r.more(']'));
  }
  r.finish();
  return models;
}

LenientCatalogRead read_catalog_entries_leniently(std::string_view text) {
  Reader r(text);
  LenientCatalogRead out;
  r.expect('[');
  if (r.at(']')) {
    r.finish();
    return out;
  }
  std::size_t index = 0;
  do {
    // Moves past whitespace so that `start` is the first byte of the value. Being outside the try,
    // a document that ends here fails the whole read.
    r.peek();
    const std::size_t start = r.position();
    EntryTrace trace;
    try {
      out.models.push_back(entry(r, &trace));
    } catch (const CatalogParseError& e) {
      // Step over the whole value; a fault in the document's structure (not
      // in one entry) ends the read here with the reader's own message.
      r.seek(start);
      r.check_utf8(false);
      if (trace.name.empty() && r.peek() == '{') {
        trace.name = name_of_object(r);
        // name_of_object() has consumed the object, so the cursor must go back before skip() steps
        // over it once more.
        r.seek(start);
      }
      r.skip();
      r.check_utf8(true);
      // The message was built when the fault was thrown, so it keeps the original line and column
      // despite the rewinds.
      out.problems.push_back({index, std::move(trace.name), std::string(trace.field), e.what()});
    }
    // Counts good and faulty entries alike, from 0: if the second of three is faulty, its problem
    // carries index 1.
    ++index;
  } while (r.more(']'));
  r.finish();
  return out;
}

}  // namespace vantor
