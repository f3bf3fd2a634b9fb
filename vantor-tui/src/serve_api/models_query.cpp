/*
 * Turns a raw query string into a ModelsQuery and back again. Parsing splits on '&' and then on
 * the first '=', decodes key and value separately, and hands them to a one-parameter setter that
 * refuses duplicates and badly typed values. The first error ends the parse and is returned under
 * one common prefix, so a partly filled query never gets out. Serialising walks the fields in a
 * fixed order and skips the unset ones.
 */
#include "serve_api/models_query.hpp"

#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "util/text.hpp"

namespace vantor {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<bool> parse_bool(std::string_view s) {
  if (s == "true") return true;
  if (s == "false") return false;
  return std::nullopt;
}

// Stores one parameter into its field; an error text when it was already set
// or its value does not parse.
class FieldSetter {
 public:
  // Good for one parameter: text() moves the value out, and key_ is only a view, so the key must
  // outlive the setter.
  FieldSetter(std::string_view key, std::string value) : key_(key), value_(std::move(value)) {}

  Result<void> text(std::optional<std::string>& field) {
    if (field) return duplicate();
    field = std::move(value_);
    return {};
  }

  Result<void> boolean(std::optional<bool>& field) {
    if (field) return duplicate();
    // A failed parse leaves the field empty, which is what the next line tests; "1" or "True" ends
    // up there.
    field = parse_bool(value_);
    if (!field) return invalid("true or false");
    return {};
  }

  template <typename Int>
  Result<void> integer(std::optional<Int>& field, std::uint64_t max) {
    if (field) return duplicate();
    // The bound makes the cast below lossless: with UINT32_MAX as max, 4294967296 is refused
    // instead of wrapping to 0.
    auto v = parse_unsigned(value_, max);
    if (!v)
      return invalid(max == UINT32_MAX ? "an unsigned 32-bit integer" : "an unsigned integer");
    field = static_cast<Int>(*v);
    return {};
  }

 private:
  Error duplicate() const {
    return make_error(fmt::format("duplicate parameter `{}`", key_), ErrorKind::Invalid);
  }
  Error invalid(std::string_view expected) const {
    return make_error(fmt::format("invalid value for `{}`: expected {}", key_, expected),
                      ErrorKind::Invalid);
  }

  std::string_view key_;
  std::string value_;
};

// Parameters the server does not know are accepted and ignored.
Result<void> set_parameter(ModelsQuery& q, std::string_view key, std::string value) {
  FieldSetter set(key, std::move(value));
  if (key == "limit") return set.integer(q.limit, UINT64_MAX);
  if (key == "top") return set.integer(q.top, UINT64_MAX);
  if (key == "perfect") return set.boolean(q.perfect);
  if (key == "min_fit") return set.text(q.min_fit);
  if (key == "runtime") return set.text(q.runtime);
  if (key == "use_case") return set.text(q.use_case);
  if (key == "provider") return set.text(q.provider);
  if (key == "search") return set.text(q.search);
  if (key == "sort") return set.text(q.sort);
  if (key == "include_too_tight") return set.boolean(q.include_too_tight);
  if (key == "max_context") return set.integer(q.max_context, UINT32_MAX);
  if (key == "exact") return set.boolean(q.exact);
  return {};
}

Error reject(std::string_view detail) {
  return make_error(fmt::format("Failed to deserialize query string: {}", detail),
                    ErrorKind::Invalid);
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text, Escaped where) {
  const bool plus_is_space = where == Escaped::InQuery;
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
      continue;
    }
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both hex digits must lie inside the text: "%4" has size 2, so at i = 0 the test 0 + 2 >= 2
    // refuses it before text[i + 2] is read.
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    // Skips the two digits; the loop's own ++i then steps over the '%'.
    i += 2;
  }
  // Checked on the whole output, because one character may span several escapes, as "%E7%BC%96"
  // does.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

namespace {

template <typename T>
void append_parameter(std::string& out, std::string_view key, const std::optional<T>& value) {
  if (!value) return;
  if (!out.empty()) out.push_back('&');
  out += key;
  out.push_back('=');
  if constexpr (std::is_same_v<T, std::string>)
    out += percent_encode(*value);
  else if constexpr (std::is_same_v<T, bool>)
    out += *value ? "true" : "false";
  else
    out += std::to_string(*value);
}

}  // namespace

std::string to_query_string(const ModelsQuery& q) {
  std::string out;
  append_parameter(out, "limit", q.limit);
  append_parameter(out, "top", q.top);
  append_parameter(out, "perfect", q.perfect);
  append_parameter(out, "min_fit", q.min_fit);
  append_parameter(out, "runtime", q.runtime);
  append_parameter(out, "use_case", q.use_case);
  append_parameter(out, "provider", q.provider);
  append_parameter(out, "search", q.search);
  append_parameter(out, "sort", q.sort);
  append_parameter(out, "include_too_tight", q.include_too_tight);
  append_parameter(out, "max_context", q.max_context);
  append_parameter(out, "exact", q.exact);
  return out;
}

Result<ModelsQuery> parse_models_query(std::string_view query) {
  ModelsQuery q;
  for (std::string_view pair : split(query, '&')) {
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string_view raw_key = pair.substr(0, eq);
    // Without '=' the whole pair is the key and the value is empty: "provider" sets an empty text,
    // while "limit" alone fails as a number.
    std::string_view raw_value = eq == std::string_view::npos ? "" : pair.substr(eq + 1);
    // Decoding comes after the splitting, so an escaped %26 or %3D stays part of its value and
    // doesn't act as a separator.
    auto key = percent_decode(raw_key, Escaped::InQuery);
    auto value = percent_decode(raw_value, Escaped::InQuery);
    if (!key || !value) return reject("invalid percent-encoding or UTF-8");
    if (auto set = set_parameter(q, *key, std::move(*value)); !set) return reject(set.message());
  }
  return q;
}

}  // namespace vantor
