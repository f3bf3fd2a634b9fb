// The REST server's routing of a request line: path matching, the named
// route's percent-decoded model name, the query, and the JSON answers.
// Input: one byte choosing the method, then the request target.
#include <nlohmann/json.hpp>

#include "fuzz_server.hpp"
#include "fuzz_support.hpp"
#include "serve_api/models_query.hpp"
#include "serve_api/router.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

const ServerState& state() {
  static const ServerState s = fuzz::small_server(fuzz::desktop_machine(), 24);
  return s;
}

constexpr std::string_view kModelsPrefix = "/api/v1/models/";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kMethods[] = {"GET", "HEAD", "POST", "DELETE"};
  const std::string_view method = kMethods[data[0] % 4];
  const std::string_view target = fuzz::text_of(data + 1, size - 1);

  ApiResponse r = route_request(state(), method, target);
  FUZZ_REQUIRE(r.status == 200 || r.status == 400 || r.status == 404 || r.status == 405);
  FUZZ_REQUIRE(r.allow_get == (r.status == 405));
  if (r.status == 404 || r.status == 405) return 0;
  FUZZ_REQUIRE(method == "GET" || method == "HEAD");

  if (r.content_type != "application/json") {
    FUZZ_REQUIRE(r.status == 400 && r.content_type.starts_with("text/plain"));
    return 0;
  }
  auto doc = nlohmann::json::parse(r.body, nullptr, false);
  FUZZ_REQUIRE(doc.is_object());
  if (r.status == 400) {
    FUZZ_REQUIRE(doc.size() == 1 && doc["error"].is_string());
    return 0;
  }
  if (!doc.contains("models")) return 0;  // /health, /api/v1/system

  const auto& models = doc["models"];
  FUZZ_REQUIRE(models.is_array());
  FUZZ_REQUIRE(doc["returned_models"].get<std::size_t>() == models.size());
  FUZZ_REQUIRE(models.size() <= doc["total_models"].get<std::size_t>());
  const auto& limit = doc["filters"]["limit"];
  if (limit.is_number()) FUZZ_REQUIRE(models.size() <= limit.get<std::uint64_t>());

  // The named route searches for the decoded path segment.
  const std::string_view path = target.substr(0, target.find('?'));
  if (path.starts_with(kModelsPrefix) && path != "/api/v1/models/top") {
    auto name = percent_decode(path.substr(kModelsPrefix.size()), Escaped::InPath);
    FUZZ_REQUIRE(name && doc["filters"]["search"] == *name);
  }
  return 0;
}
