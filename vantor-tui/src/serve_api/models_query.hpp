#pragma once
// The query parameters of the model routes, parsed from the raw query string
// of a request. A parameter given twice or a value that does not parse as its
// type rejects the whole query; parameters the server does not know are
// ignored. The text filters are kept as received and validated later.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace vantor {

struct ModelsQuery {
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> top;
  std::optional<bool> perfect;
  std::optional<std::string> min_fit;
  std::optional<std::string> runtime;
  std::optional<std::string> use_case;
  std::optional<std::string> provider;
  std::optional<std::string> search;
  std::optional<std::string> sort;
  std::optional<bool> include_too_tight;
  std::optional<std::uint32_t> max_context;
  // Exact memory figures where the architecture is known (`exact=true`).
  std::optional<bool> exact;

  bool operator==(const ModelsQuery&) const = default;
};

// Parses "a=1&b=x+y%21" (without the '?'): form encoding, '+' for space,
// %XX escapes; decoded keys and values must be valid UTF-8. A rejected query's
// message is the plain-text body of the 400 answer.
Result<ModelsQuery> parse_models_query(std::string_view query);

// The query string that parses back into `query` (every value percent-encoded
// but for unreserved characters), parameters in the struct's order. Used by
// tests, the fuzz harness and the soak client to build requests.
std::string to_query_string(const ModelsQuery& query);

// Where an escaped text stands: a path segment keeps '+', a query (form
// encoding) reads it as a space.
enum class Escaped { InPath, InQuery };

// Decodes %XX escapes (and '+' in a query); nothing for a broken escape or a
// result that is not valid UTF-8.
std::optional<std::string> percent_decode(std::string_view text, Escaped where);

}  // namespace vantor
