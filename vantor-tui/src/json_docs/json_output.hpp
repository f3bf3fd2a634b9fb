#pragma once
// The one place that puts JSON documents of the command line out: pretty with
// two spaces, UTF-8 as is, shortest round-trip floats (8.0, 15.57), null for
// non-finite numbers, one final line feed. The text comes from JsonWriter.

#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "util/json_writer.hpp"

namespace vantor {

// The document as text, followed by "\n". Throws JsonWriteError on values
// that cannot be written (invalid UTF-8).
std::string format_json_document(const nlohmann::ordered_json& doc);
std::string format_json_document(const nlohmann::json& doc);

// Ends the program the way a writer error does: "JSON serialization failed"
// on stderr, status 1.
[[noreturn]] void fail_json_serialization();

// The write to stdout behind print_json_text.
void write_json_text(const std::string& text);

// Writes the document text that `make` returns (a callable giving a
// std::string) to stdout in one write; a JsonWriteError while making it ends
// the program as fail_json_serialization() does, with nothing printed.
template <typename Make>
void print_json_text(Make&& make) {
  std::string text;
  try {
    text = std::forward<Make>(make)();
  } catch (const JsonWriteError&) {
    fail_json_serialization();
  }
  write_json_text(text);
}

// Writes the document to stdout, as print_json_text does.
void print_json_document(const nlohmann::ordered_json& doc);
void print_json_document(const nlohmann::json& doc);

}  // namespace vantor
