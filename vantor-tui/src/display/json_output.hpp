#pragma once
// The one place that writes JSON documents for the command line: pretty with
// two spaces, UTF-8 as is, shortest round-trip floats (8.0, 15.57), null for
// non-finite numbers, one final line feed.

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace vantor {

// The document as text, followed by "\n". Throws nlohmann::json::exception on
// values that cannot be written (invalid UTF-8).
std::string format_json_document(const nlohmann::ordered_json& doc);
std::string format_json_document(const nlohmann::json& doc);

// Writes the document to stdout; a writer error prints "JSON serialization
// failed" on stderr and ends the program with status 1.
void print_json_document(const nlohmann::ordered_json& doc);
void print_json_document(const nlohmann::json& doc);

}  // namespace vantor
