#pragma once
// A strict JSON reader for large documents from outside: Kubernetes node
// lists (`kubectl get nodes -o json`) and the scheduler's extender requests.
// It walks the text without building a tree, so a reader keeps only the few
// members it needs, skips the rest at scanning speed and can hand back the
// exact bytes of a value (a Node object sent back to the scheduler as it
// came). Nesting is bounded, strings must be UTF-8, and anything that is not
// JSON is an error. The fleet readers use it; they throw nothing outward.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vantor {

// Thrown by JsonScan at the first fault; the readers built on it catch it at
// their boundary and return an error result.
struct JsonScanError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class JsonScan {
 public:
  enum class Kind { Object, Array, String, Number, Bool, Null };

  // `max_depth` bounds the nesting of objects and arrays.
  explicit JsonScan(std::string_view text, int max_depth = 64);
  explicit JsonScan(const char* text, int max_depth = 64)
      : JsonScan(std::string_view(text), max_depth) {}
  // The scanner reads the text where it lies: a temporary would be gone.
  explicit JsonScan(std::string&& text, int max_depth = 64) = delete;

  // The kind of the next value.
  Kind peek();
  // Objects: begin_object(), then while (next_member(key)) read or skip the value.
  void begin_object();
  bool next_member(std::string& key);
  // Arrays: begin_array(), then while (next_element()) read or skip the element.
  void begin_array();
  bool next_element();

  std::string string();
  double number();
  bool boolean();
  // Consumes a null when one is next.
  bool null();
  // Skips one value, checking it whole; its bytes as they stand in the text.
  std::string_view skip();
  // Only white space may follow the document.
  void finish();

  // Where the next value starts; the bytes from there to here once it is read.
  std::size_t mark();
  std::string_view since(std::size_t mark) const { return s_.substr(mark, pos_ - mark); }

  [[noreturn]] void fail(std::string_view what) const;

 private:
  void skip_ws();
  char next_char();
  void expect_literal(std::string_view word);
  void scan_string(std::string* out);
  void scan_number();
  void enter();

  std::string_view s_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  int max_depth_;
  // Whether the container just opened still expects its first member.
  bool first_ = false;
};

// Go's encoding/json matches a member name to a struct field in any letter
// case, with the two extra folds of Unicode's simple case folding that map
// onto ASCII letters (U+017F ſ to s, U+212A Kelvin sign to k). `field` is the
// field's name in lower case.
bool go_field_name_matches(std::string_view key, std::string_view field);

}  // namespace vantor
