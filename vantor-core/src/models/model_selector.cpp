/*
 * Turns typed text into a position in a list of names. The text is trimmed and lower-cased, the
 * names containing it are collected, and a single hit wins, while several go to an exact
 * comparison. The kept variant wraps the same steps in a whole-name search before and a search of
 * all names after.
 */
#include "models/model_selector.hpp"

#include <string>

#include "util/text.hpp"

namespace vantor {
namespace {

// Cuts at the last slash, so "a/b/c" gives "c"; a name without one is returned whole.
std::string_view after_maker(std::string_view name) {
  auto slash = name.rfind('/');
  return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

// The only candidate for which `same(lowered name)` holds.
template <typename Same>
std::optional<std::size_t> only(const std::vector<std::string>& lowered,
                                const std::vector<std::size_t>& candidates, Same same) {
  // `lowered` runs parallel to `candidates`, so the result is the position stored there, not the
  // loop index.
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (!same(lowered[i])) continue;
    if (found) return std::nullopt;
    found = candidates[i];
  }
  return found;
}

std::string lowered_selector(std::string_view selector) { return to_lower(trim(selector)); }

// A null `among` searches all names; `wanted` must already be lower-case.
std::vector<std::size_t> containing(const ModelNames& names, const std::vector<std::size_t>* among,
                                    std::string_view wanted) {
  std::vector<std::size_t> hits;
  auto test = [&](std::size_t i) {
    if (contains(to_lower(names[i]), wanted)) hits.push_back(i);
  };
  if (among) {
    for (std::size_t i : *among) test(i);
  } else {
    for (std::size_t i = 0; i < names.size(); ++i) test(i);
  }
  return hits;
}

Result<std::size_t> pick(const ModelNames& names, std::vector<std::size_t> hits,
                         std::string_view wanted, std::vector<std::size_t>* matches) {
  std::optional<std::size_t> answer;
  if (hits.size() == 1) answer = hits.front();
  if (!answer) answer = named_candidate(names, hits, wanted);
  // Read before the move below, which leaves `hits` unspecified.
  const bool none = hits.empty();
  if (matches) *matches = std::move(hits);
  if (answer) return *answer;
  return make_error("", none ? ErrorKind::NotFound : ErrorKind::Ambiguous);
}

}  // namespace

std::optional<std::size_t> named_candidate(const ModelNames& names,
                                           const std::vector<std::size_t>& candidates,
                                           std::string_view wanted) {
  std::vector<std::string> lowered;
  lowered.reserve(candidates.size());
  for (std::size_t i : candidates) lowered.push_back(to_lower(names[i]));
  // A unique whole name beats the shorter form: among "x/Twin" and "y/Twin", "y/twin" picks the
  // second, while "twin" fits both and gives nothing.
  if (auto whole = only(lowered, candidates, [&](const std::string& n) { return n == wanted; }))
    return whole;
  return only(lowered, candidates, [&](const std::string& n) { return after_maker(n) == wanted; });
}

Result<std::size_t> resolve_model_selector(const ModelNames& names, std::string_view selector,
                                           std::vector<std::size_t>* matches) {
  const std::string wanted = lowered_selector(selector);
  if (wanted.empty()) return make_error("", ErrorKind::Invalid);
  return pick(names, containing(names, nullptr, wanted), wanted, matches);
}

Result<std::size_t> resolve_model_selector_kept(const ModelNames& names,
                                                const std::vector<std::size_t>& kept,
                                                std::string_view selector,
                                                std::vector<std::size_t>* matches) {
  const std::string wanted = lowered_selector(selector);
  if (wanted.empty()) return make_error("", ErrorKind::Invalid);
  // Runs before the filter is applied and returns at the first equal name, leaving `matches`
  // untouched.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (to_lower(names[i]) == wanted) return i;
  // Ambiguity among the kept names is final; NotFound alone widens the search, and the second pick
  // then overwrites `matches`.
  auto in_kept = pick(names, containing(names, &kept, wanted), wanted, matches);
  if (in_kept || in_kept.kind() != ErrorKind::NotFound) return in_kept;
  return pick(names, containing(names, nullptr, wanted), wanted, matches);
}

}  // namespace vantor
