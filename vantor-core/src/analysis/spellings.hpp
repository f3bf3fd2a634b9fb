#pragma once
// The words users type for the enumerations (sort columns, fit levels and
// filters, runtimes, use cases), one table per enumeration. Each spelling
// says on which surface it is accepted, because the command line and the REST
// API deliberately differ ("toks" only on the command line, "parameters" only
// in the API); what a surface does with a word it does not accept (an error,
// or the default) is the surface's own choice.

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "analysis/fit_vocabulary.hpp"
#include "analysis/sort_column.hpp"

namespace vantor {

enum class Surface { Cli, Api };

template <typename Value>
struct Spelling {
  std::string_view text;
  Value value;
  bool cli = true;
  bool api = true;
  std::string_view help = {};  // the command line's long help, on a value's first spelling

  bool accepted_on(Surface s) const { return s == Surface::Cli ? cli : api; }
};

// A runtime filter: a runtime, or nothing for "any".
using RuntimeChoice = std::optional<InferenceRuntime>;

std::span<const Spelling<SortColumn>> sort_spellings();
std::span<const Spelling<FitFilter>> fit_filter_spellings();  // the command line's --fit
std::span<const Spelling<FitLevel>> fit_level_spellings();    // a lowest fit level (min_fit)
std::span<const Spelling<RuntimeChoice>> runtime_spellings();
std::span<const Spelling<UseCase>> use_case_spellings();

// The value `text` spells on `surface`, compared byte for byte (callers fold
// case or trim first where their surface does); nothing otherwise.
template <typename Value>
std::optional<Value> parse_spelling(std::span<const Spelling<Value>> table, std::string_view text,
                                    Surface surface) {
  for (const Spelling<Value>& s : table)
    if (s.text == text && s.accepted_on(surface)) return s.value;
  return std::nullopt;
}

// The first spelling of `value` accepted on `surface` (a default a help
// shows); empty when there is none.
template <typename Value>
std::string_view primary_spelling(std::span<const Spelling<Value>> table, const Value& value,
                                  Surface surface) {
  for (const Spelling<Value>& s : table)
    if (s.value == value && s.accepted_on(surface)) return s.text;
  return {};
}

// The first spelling of each value accepted on `surface`, in table order: the
// values a help text or an error lists.
template <typename Value>
std::vector<std::string_view> primary_spellings(std::span<const Spelling<Value>> table,
                                                Surface surface) {
  std::vector<std::string_view> out;
  std::vector<Value> seen;
  for (const Spelling<Value>& s : table) {
    if (!s.accepted_on(surface)) continue;
    bool known = false;
    for (const Value& v : seen) known = known || v == s.value;
    if (known) continue;
    seen.push_back(s.value);
    out.push_back(s.text);
  }
  return out;
}

}  // namespace vantor
