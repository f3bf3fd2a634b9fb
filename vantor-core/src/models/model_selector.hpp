#pragma once
// How a model selector typed by a user ("llama-3.1-8b", "Qwen/Qwen2.5-7B")
// names one model. `plan`, `info`, `diff` and the interface resolve their
// selectors here; each front end words the errors itself, from the error kind
// and the matches.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace vantor {

// Model names in the order a surface lists them (catalog or ranking order).
using ModelNames = std::vector<std::string_view>;

// Among `candidates` (positions into `names`), the one `wanted` (already
// lower-cased) names: the only candidate whose whole name equals it, else the
// only one whose name after the maker's prefix ("meta-llama/") equals it, in
// any letter case. Nothing when no candidate or several qualify.
std::optional<std::size_t> named_candidate(const ModelNames& names,
                                           const std::vector<std::size_t>& candidates,
                                           std::string_view wanted);

// Resolves `selector` (trimmed, any letter case) among `names`. The names that
// contain it are the matches: one match is the answer; among several,
// named_candidate decides. Errors, with empty messages for the caller to word:
// Invalid for an empty selector, NotFound without matches, Ambiguous when
// several match and none is named exactly. `matches`, when given, receives the
// positions of the matches.
Result<std::size_t> resolve_model_selector(const ModelNames& names, std::string_view selector,
                                           std::vector<std::size_t>* matches = nullptr);

// The same within a narrowed list that keeps the positions `kept` of `names`
// (a filtered view of a ranked list): a whole name anywhere in `names` wins;
// otherwise the selector is resolved among the kept names and, when none of
// them matches, among all of them, so a model the filter hides can still be
// named. The answer and `matches` are positions into `names`.
Result<std::size_t> resolve_model_selector_kept(const ModelNames& names,
                                                const std::vector<std::size_t>& kept,
                                                std::string_view selector,
                                                std::vector<std::size_t>* matches = nullptr);

}  // namespace vantor
