// The REST server's query string. A query that parses re-serialises to a
// string that parses back to the same filters; decoded texts are valid UTF-8.
#include "fuzz_support.hpp"
#include "serve_api/models_query.hpp"
#include "serve_api/models_route.hpp"
#include "util/text.hpp"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);

  for (Escaped where : {Escaped::InPath, Escaped::InQuery})
    if (auto decoded = percent_decode(text, where)) {
      FUZZ_REQUIRE(is_valid_utf8(*decoded));
      FUZZ_REQUIRE(decoded->size() <= text.size());
    }

  auto parsed = parse_models_query(text);
  if (!parsed) {
    FUZZ_REQUIRE(parsed.message().starts_with("Failed to deserialize query string: "));
    return 0;
  }
  const ModelsQuery& q = *parsed;
  for (const auto* s : {&q.min_fit, &q.runtime, &q.use_case, &q.provider, &q.search, &q.sort})
    FUZZ_REQUIRE(!*s || is_valid_utf8(**s));

  const std::string again = to_query_string(q);
  auto reparsed = parse_models_query(again);
  FUZZ_REQUIRE(reparsed.ok());
  FUZZ_REQUIRE(*reparsed == q);
  FUZZ_REQUIRE(to_query_string(*reparsed) == again);

  // The filters validate or name the bad one; never anything else.
  auto filters = validate_filters(q);
  FUZZ_REQUIRE(filters.ok() || filters.message().starts_with("invalid "));
  return 0;
}
