#pragma once
// Used only by tests: the reference the program's JSON writer is held to,
// nlohmann::json's strict dump(), and text that tries every escape and UTF-8
// rule at its edges.

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantor::testkit {

// What a strict dump() gives, or nothing when it refuses the value.
template <typename Json>
inline std::optional<std::string> reference(const Json& v, int indent) {
  try {
    return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

// Text that is not an escape or plain ASCII, with the UTF-8 rules at their edges.
inline const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "",
        "quote \" back \\ slash / solidus",
        "\b\f\n\r\t",
        std::string("\0nul", 4),
        "\x7f del stays",
        "编程 ünïcödé 🚀",
        "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",  // edges
        "\x80",              // lone continuation
        "\xc0\x80",          // overlong NUL
        "\xc1\xbf",          // overlong
        "\xe0\x80\x80",      // overlong three-byte
        "\xe0\x9f\xbf",      // overlong three-byte, top
        "\xed\xa0\x80",      // surrogate
        "\xed\x9f\xbf",      // last before the surrogates
        "\xf0\x8f\xbf\xbf",  // overlong four-byte
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",
        "\xff\xfe",
        "ends in a cut \xe4\xb8",
        "ends in a cut \xf0\x9f\x9a",
        "cut \xe4 in the middle",
        "\xc3\x28",
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    t.push_back(controls);
    // A very long name with escapes and wide characters all through it.
    std::string longest;
    for (int i = 0; i < 20000; ++i) longest += i % 7 ? "名-\"x\\\t" : "\x01Q4_K_M ";
    t.push_back(longest);
    return t;
  }();
  return texts;
}

}  // namespace vantor::testkit
