/*
 * Turns a JSON tree into its final text and sends it to stdout. The print functions hand the
 * formatting over as a callable, so a JsonWriteError is caught in print_json_text before anything
 * is written.
 */
#include "json_docs/json_output.hpp"

#include "display/console.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

// One template for both tree types: ordered_json keeps insertion order, json gives sorted keys.
template <typename Json>
std::string format(const Json& doc) {
  JsonWriter w(JsonLayout::Pretty);
  w.tree(doc);
  std::string text = w.take();
  text.push_back('\n');
  return text;
}

}  // namespace

std::string format_json_document(const nlohmann::ordered_json& doc) { return format(doc); }
std::string format_json_document(const nlohmann::json& doc) { return format(doc); }

void fail_json_serialization() {
  write_stderr("JSON serialization failed\n");
  std::exit(1);
}

void write_json_text(const std::string& text) { write_stdout(text); }

void print_json_document(const nlohmann::ordered_json& doc) {
  print_json_text([&] { return format(doc); });
}
void print_json_document(const nlohmann::json& doc) {
  print_json_text([&] { return format(doc); });
}

}  // namespace vantor
