#pragma once
// Small helpers for building JSON values with nlohmann::json.

#include <optional>

#include <nlohmann/json.hpp>

namespace vantor {

// The value as JSON (through `convert` when given), or null when absent.
template <typename Json = nlohmann::ordered_json, typename T>
Json or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}
template <typename Json = nlohmann::ordered_json, typename T, typename Convert>
Json or_null(const std::optional<T>& value, Convert&& convert) {
  return value ? Json(convert(*value)) : Json(nullptr);
}

}  // namespace vantor
