#include "util/json_writer.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace vantor {
namespace {

// What a byte needs inside a string: copied as is, escaped, or the start of a
// multi-byte sequence to check.
enum : std::uint8_t { kPlain, kEscape, kMultiByte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kEscape;
  t['"'] = kEscape;
  t['\\'] = kEscape;
  for (int c = 0x80; c < 0x100; ++c) t[c] = kMultiByte;
  return t;
}();

// Writes the escape of `c` at `p`; returns its end.
char* put_escape(char* p, unsigned char c) {
  char letter = 0;
  switch (c) {
    case '"':
      letter = '"';
      break;
    case '\\':
      letter = '\\';
      break;
    case '\b':
      letter = 'b';
      break;
    case '\f':
      letter = 'f';
      break;
    case '\n':
      letter = 'n';
      break;
    case '\r':
      letter = 'r';
      break;
    case '\t':
      letter = 't';
      break;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      std::memcpy(p, escaped, sizeof escaped);
      return p + sizeof escaped;
    }
  }
  p[0] = '\\';
  p[1] = letter;
  return p + 2;
}

// Writes `v` at `p` if it is a whole number of hundredths below
// kHundredthsLimit / 100 (the rounded figures of the summary objects are) and
// returns the end; nullptr otherwise. Gives the digits the general float
// writer gives for such values (the tests compare every one of them), in
// much less time: the nearest double to k/100 reads back from the decimal
// k/100 itself, and no shorter decimal lies within half a unit of it.
char* put_hundredths(char* p, double v) {
  const double a = std::fabs(v);
  if (!(a < kHundredthsLimit / 100.0)) return nullptr;
  const double k = std::round(a * 100.0);
  if (k / 100.0 != a) return nullptr;
  auto hundredths = static_cast<std::uint32_t>(k);
  if (std::signbit(v)) *p++ = '-';
  p = std::to_chars(p, p + 16, hundredths / 100).ptr;
  *p++ = '.';
  const std::uint32_t frac = hundredths % 100;
  *p++ = static_cast<char>('0' + frac / 10);
  if (frac % 10 != 0) *p++ = static_cast<char>('0' + frac % 10);
  return p;
}

// A comma, a line break and the deepest indentation written in one piece;
// deeper levels are written in pieces. One spare byte, so a copy of the
// longest piece may start after the comma.
constexpr std::size_t kMaxIndent = 64;
constexpr char kBreak[] = ",\n                                                                 ";
static_assert(sizeof kBreak == 2 + kMaxIndent + 2);

}  // namespace

void JsonWriter::grow(std::size_t n) {
  // Within the room the caller reserved, a step at a time: resize() fills
  // what it adds, and a large reserve would otherwise be written over (and
  // its pages touched) before the text needs them. Beyond it, double.
  constexpr std::size_t kStep = 64 * 1024;
  const std::size_t want = end_ + n;
  std::size_t size = want <= out_.capacity() ? std::min(out_.capacity(), end_ + std::max(n, kStep))
                                             : std::max(2 * out_.size(), want);
  out_.resize(std::max(size, want));
}

void JsonWriter::put(std::string_view s) {
  std::memcpy(room(s.size()), s.data(), s.size());
  end_ += s.size();
}

void JsonWriter::newline_indent(std::size_t depth) {
  std::size_t n = 2 * depth;
  if (n <= kMaxIndent) {
    std::memcpy(room(2 + kMaxIndent), kBreak + 1, 1 + kMaxIndent);
    end_ += 1 + n;
    return;
  }
  put('\n');
  std::memset(room(n), ' ', n);
  end_ += n;
}

void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (empty_.empty()) return;  // the top-level value
  const bool first = empty_.back();
  empty_.back() = 0;
  if (!pretty_) {
    if (!first) put(',');
    return;
  }
  const std::size_t indent = 2 * empty_.size();
  if (indent > kMaxIndent) {
    if (!first) put(',');
    newline_indent(empty_.size());
    return;
  }
  // ",\n" and the indentation in one copy of fixed size; without the comma
  // for a container's first member.
  std::memcpy(room(2 + kMaxIndent), kBreak + first, 2 + kMaxIndent);
  end_ += 2 - first + indent;
}

void JsonWriter::open(char bracket) {
  before_value();
  put(bracket);
  empty_.push_back(1);
}

void JsonWriter::close(char bracket) {
  const bool was_empty = empty_.back();
  empty_.pop_back();
  if (pretty_ && !was_empty) newline_indent(empty_.size());
  put(bracket);
}

void JsonWriter::key(std::string_view k) {
  before_value();
  char* p = room(k.size() + 4);
  p[0] = '"';
  std::memcpy(p + 1, k.data(), k.size());
  p += 1 + k.size();
  p[0] = '"';
  p[1] = ':';
  p[2] = ' ';
  end_ += k.size() + (pretty_ ? 4 : 3);
  after_key_ = true;
}

void JsonWriter::write_string(std::string_view text) {
  const std::size_t n = text.size();
  // Most texts need no escape: find the first byte that is not plain.
  std::size_t i = 0;
  while (i < n && kByteClass[static_cast<unsigned char>(text[i])] == kPlain) ++i;
  if (i == n) {
    char* p = room(n + 2);
    p[0] = '"';
    std::memcpy(p + 1, text.data(), n);
    p[n + 1] = '"';
    end_ += n + 2;
    return;
  }
  // Room for the worst case, every byte a \u00xx escape. Nothing counts as
  // written until the end, so a throw leaves the text as it was.
  char* const start = room(2 + 6 * n);
  char* p = start;
  *p++ = '"';
  std::memcpy(p, text.data(), i);
  p += i;
  while (i < n) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (kByteClass[c]) {
      case kPlain:
        *p++ = static_cast<char>(c);
        ++i;
        break;
      case kMultiByte: {
        char32_t cp = 0;
        const std::size_t len = decode_utf8(text, i, cp);
        if (len == 0) throw JsonWriteError("string is not UTF-8");
        std::memcpy(p, text.data() + i, len);
        p += len;
        i += len;
        break;
      }
      default:
        p = put_escape(p, c);
        ++i;
    }
  }
  *p++ = '"';
  end_ += static_cast<std::size_t>(p - start);
}

void JsonWriter::string(std::string_view v) {
  before_value();
  write_string(v);
}

void JsonWriter::number(double v) {
  before_value();
  if (!std::isfinite(v)) {
    put("null");
    return;
  }
  constexpr std::size_t kRoom = 64;
  char* p = room(kRoom);
  char* end = put_hundredths(p, v);
  // Otherwise the float writer dump() itself uses, so both agree digit for digit.
  if (!end) end = nlohmann::detail::to_chars(p, p + kRoom, v);
  end_ += static_cast<std::size_t>(end - p);
}

template <typename Int>
void JsonWriter::write_integer(Int v) {
  before_value();
  constexpr std::size_t kRoom = 24;
  char* p = room(kRoom);
  end_ += static_cast<std::size_t>(std::to_chars(p, p + kRoom, v).ptr - p);
}

void JsonWriter::integer(std::uint64_t v) { write_integer(v); }
void JsonWriter::integer(std::int64_t v) { write_integer(v); }

void JsonWriter::boolean(bool v) {
  before_value();
  put(v ? std::string_view("true") : std::string_view("false"));
}

void JsonWriter::null() {
  before_value();
  put("null");
}

void JsonWriter::string_or_null(const std::optional<std::string>& v) {
  if (v)
    string(*v);
  else
    null();
}

void JsonWriter::raw(std::string_view json) {
  before_value();
  put(json);
}

template <typename Json>
void JsonWriter::write_tree(const Json& v) {
  using Type = nlohmann::json::value_t;
  switch (v.type()) {
    case Type::object:
      begin_object();
      for (auto it = v.begin(); it != v.end(); ++it) {
        before_value();
        write_string(it.key());
        put(pretty_ ? std::string_view(": ") : std::string_view(":"));
        after_key_ = true;
        write_tree(it.value());
      }
      end_object();
      return;
    case Type::array:
      begin_array();
      for (const auto& element : v) write_tree(element);
      end_array();
      return;
    case Type::string:
      string(v.template get_ref<const std::string&>());
      return;
    case Type::boolean:
      boolean(v.template get<bool>());
      return;
    case Type::number_integer:
      integer(v.template get<std::int64_t>());
      return;
    case Type::number_unsigned:
      integer(v.template get<std::uint64_t>());
      return;
    case Type::number_float:
      number(v.template get<double>());
      return;
    case Type::null:
      null();
      return;
    case Type::binary:
    case Type::discarded:
      break;
  }
  // Neither occurs in the program's documents, and dump() would not write
  // them as plain JSON.
  throw JsonWriteError("value has no JSON text");
}

void JsonWriter::tree(const nlohmann::json& v) { write_tree(v); }
void JsonWriter::tree(const nlohmann::ordered_json& v) { write_tree(v); }

}  // namespace vantor
