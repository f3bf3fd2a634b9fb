/*
 * Writers that append JSON values to the caller's string and leave what it already holds in place.
 */
#include "serve_api/json_text.hpp"

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "util/text.hpp"

namespace vantor {

void append_json_string(std::string& out, std::string_view text) {
  // Checked before the opening quote, so a refused text leaves the output unchanged.
  if (!is_valid_utf8(text)) throw std::invalid_argument("string is not UTF-8");
  out += '"';
  // Start of the run not yet copied. Runs are appended whole, and only at a byte that needs an
  // escape: for a"b the run "a" goes out, then the escape, then the run restarts at b.
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, plain_from, i - plain_from);
    plain_from = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
  }
  out.append(text, plain_from, text.size() - plain_from);
  out += '"';
}

void append_json_number(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // The float writer dump() itself uses, so both forms agree digit for digit.
  char digits[64];
  // No terminator is written, so the returned end bounds the append.
  char* end = nlohmann::detail::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, end);
}

void append_json_number(std::string& out, std::uint64_t value) { out += std::to_string(value); }

void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace vantor
