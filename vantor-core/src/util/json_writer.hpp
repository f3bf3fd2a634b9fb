#pragma once
// Writes JSON text straight into one growing string, byte for byte as
// nlohmann::json's dump() writes the same values: dump(2) in the pretty
// layout, dump() in the compact one. The record writers of the core (catalog
// models, fit results) and every document of the command line and the model
// routes' answers go through it. Values are written from the records the
// program already holds; a tree built with nlohmann::json can be written too,
// for the small documents that are still built that way.
//
// Same bytes means: two-space indentation, ": " between key and value (":"
// when compact), "[]" and "{}" when empty, the standard escapes with \u00xx
// for the other control characters, UTF-8 written as is, the shortest float
// that reads back the same with ".0" on integral values, null for non-finite
// numbers. Text that is not UTF-8 throws JsonWriteError, where a strict dump()
// would throw.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantor {

struct JsonWriteError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

enum class JsonLayout { Compact, Pretty };

// Floats that are a whole number of hundredths below this many hundredths
// take a short way to their digits (see json_writer.cpp).
inline constexpr std::uint32_t kHundredthsLimit = 1u << 20;

class JsonWriter {
 public:
  // Writes after `start` (whose spare capacity it uses first).
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact, std::string start = {})
      : out_(std::move(start)), end_(out_.size()), pretty_(layout == JsonLayout::Pretty) {}

  // The text so far; the writer holds nothing afterwards. (Until then the
  // buffer also holds spare room past the text, which this trims.)
  std::string take() {
    out_.resize(end_);
    end_ = 0;
    return std::move(out_);
  }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  // A member's key. Keys written this way are the program's own ASCII names
  // and are not escaped; keys from a tree are (see tree()).
  void key(std::string_view k);

  void string(std::string_view v);
  void number(double v);
  void integer(std::uint64_t v);
  void integer(std::int64_t v);
  void boolean(bool v);
  void null();
  void string_or_null(const std::optional<std::string>& v);

  // A value already written as compact JSON, copied as it is. In the pretty
  // layout only a scalar gives the same bytes.
  void raw(std::string_view json);

  // A whole tree, as dump() would write it.
  void tree(const nlohmann::json& v);
  void tree(const nlohmann::ordered_json& v);

 private:
  void open(char bracket);
  void close(char bracket);
  // The separator and indentation before a value or a key.
  void before_value();
  void newline_indent(std::size_t depth);
  // Room for `n` more bytes at the end; where they go.
  char* room(std::size_t n) {
    if (out_.size() - end_ < n) grow(n);
    return out_.data() + end_;
  }
  void grow(std::size_t n);
  void put(char c) { *room(1) = c, ++end_; }
  void put(std::string_view s);
  void write_string(std::string_view text);
  template <typename Int>
  void write_integer(Int v);

  template <typename Json>
  void write_tree(const Json& v);

  std::string out_;
  std::size_t end_;  // of the text written so far
  bool pretty_;
  bool after_key_ = false;
  // One entry per open container: 1 while it is still empty.
  std::string empty_;
};

// A value of one of the records' plain types. Records add overloads for
// their own types (enumerations by name, nested objects) beside them; the
// argument-dependent lookup finds those from the templates below.
inline void write_json_value(JsonWriter& w, std::string_view v) { w.string(v); }
inline void write_json_value(JsonWriter& w, double v) { w.number(v); }
inline void write_json_value(JsonWriter& w, std::uint32_t v) { w.integer(std::uint64_t{v}); }
inline void write_json_value(JsonWriter& w, std::uint64_t v) { w.integer(v); }
inline void write_json_value(JsonWriter& w, bool v) { w.boolean(v); }

// Null when absent.
template <typename T>
void write_json_value(JsonWriter& w, const std::optional<T>& v) {
  if (v)
    write_json_value(w, *v);
  else
    w.null();
}

template <typename T>
void write_json_value(JsonWriter& w, const std::vector<T>& v) {
  w.begin_array();
  for (const T& item : v) write_json_value(w, item);
  w.end_array();
}

}  // namespace vantor
