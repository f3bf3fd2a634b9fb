#include "display/json_output.hpp"

#include <cstdio>
#include <cstdlib>

namespace vantor {
namespace {

template <typename Json>
std::string format(const Json& doc) {
  std::string text = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::strict);
  text.push_back('\n');
  return text;
}

template <typename Json>
void print(const Json& doc) {
  std::string text;
  try {
    text = format(doc);
  } catch (const nlohmann::json::exception&) {
    std::fputs("JSON serialization failed\n", stderr);
    std::exit(1);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::string format_json_document(const nlohmann::ordered_json& doc) { return format(doc); }
std::string format_json_document(const nlohmann::json& doc) { return format(doc); }
void print_json_document(const nlohmann::ordered_json& doc) { print(doc); }
void print_json_document(const nlohmann::json& doc) { print(doc); }

}  // namespace vantor
