/*
 * Serializes ordered and sorted nlohmann documents through one pair of templates. The format
 * overloads let a serialization exception reach the caller, while the print overloads catch it,
 * report on stderr and exit.
 */
#include "display/json_output.hpp"

#include "display/console.hpp"

#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vantor {
namespace {

template <typename Json>
std::string format(const Json& doc) {
  // Strict handling makes dump throw on invalid UTF-8 instead of replacing or dropping bytes.
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  text.push_back('\n');
  return text;
}

template <typename Json>
void print(const Json& doc) {
  std::string text;
  try {
    // Formatting completes before the write, so a failure leaves no partial document on stdout.
    text = format(doc);
  } catch (const nlohmann::json::exception&) {
    write_stderr("JSON serialization failed\n");
    std::exit(1);
  }
  write_stdout(text);
}

}  // namespace

std::string format_json_document(const nlohmann::ordered_json& doc) { return format(doc); }
std::string format_json_document(const nlohmann::json& doc) { return format(doc); }
void print_json_document(const nlohmann::ordered_json& doc) { print(doc); }
void print_json_document(const nlohmann::json& doc) { print(doc); }

}  // namespace vantor
