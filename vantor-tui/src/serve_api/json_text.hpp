#pragma once
// Appends compact JSON values to a string, byte for byte as nlohmann::json's
// dump() writes them (same string escapes, same shortest float form, null for
// non-finite numbers). The model routes write hundreds of fit objects per
// answer; writing them straight into the body skips building a tree of maps
// for each one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantor {

// A quoted, escaped string. Throws std::invalid_argument for text that is not
// UTF-8, as a strict dump() would refuse it.
void append_json_string(std::string& out, std::string_view text);

void append_json_number(std::string& out, double value);
void append_json_number(std::string& out, std::uint64_t value);
void append_json_bool(std::string& out, bool value);

// `"key":` — keys are the program's own ASCII names and need no escaping.
inline void append_json_key(std::string& out, std::string_view key) {
  out += '"';
  out += key;
  out += "\":";
}

}  // namespace vantor
