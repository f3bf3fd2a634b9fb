/*
 * Turns the text given for a model into a runtime and the name or path that runtime knows it by.
 * Resolution tries an existing file, then an installed Ollama name, then a catalog model, then
 * part of a downloaded file's name, and the first reading that fits decides. Names are compared in
 * one letter case, and installs_tag links catalog tags to installed names in both directions. The
 * lookup functions return pointers into the caller's catalog, which must outlive them, while a
 * BenchTarget holds its own copy of the model.
 */
#include "measure/bench_target.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

#include "models/model_selector.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Drops the maker's prefix: "Qwen/Qwen2.5-7B-Instruct" becomes "qwen2.5-7b-instruct". A name
// without a slash is kept whole.
std::string last_segment_lower(std::string_view name) {
  auto slash = name.rfind('/');
  return to_lower(slash == std::string_view::npos ? name : name.substr(slash + 1));
}

// Removes the directories and only the last extension, so the dot inside "Llama-3.1-8B.gguf"
// survives.
std::string stem_of(std::string_view path) {
  return std::filesystem::path(std::string(path)).stem().string();
}

bool is_separator(char c) { return c == '-' || c == '_' || c == '.' || c == ' '; }

// True when `part` occurs in `text` with a separator (or an end) on both sides.
bool contains_between_separators(std::string_view text, std::string_view part) {
  // An empty part is found at every position and could match beside a separator, so it is refused
  // first.
  if (part.empty()) return false;
  // A rejected occurrence does not end the search: in "MODEL-BF16-F16", "F16" is first found
  // inside "BF16" and then accepted at the end.
  for (std::size_t pos = text.find(part); pos != std::string_view::npos;
       pos = text.find(part, pos + 1)) {
    const std::size_t end = pos + part.size();
    // The end checks come first in each pair, which keeps both index reads inside the text.
    if ((pos == 0 || is_separator(text[pos - 1])) &&
        (end == text.size() || is_separator(text[end])))
      return true;
  }
  return false;
}

// Whether the installed Ollama name (lower case) is what `tag` installs: the
// tag itself, a build of it ("llama3.2:3b-instruct-q8_0" for "llama3.2:3b"),
// or, for a tag without a size, any size of that model.
bool installs_tag(std::string_view name, std::string_view tag) {
  if (name == tag) return true;
  // The hyphen makes the size match whole: "qwen2.5:7b" accepts "qwen2.5:7b-instruct-q8_0" but
  // would not accept a size that merely starts with "7b".
  if (contains(tag, ":")) return name.starts_with(fmt::format("{}-", tag));
  return name.substr(0, name.find(':')) == tag;
}

// The first cached file whose stem, lower-cased, contains `needle` (as `run` finds files).
std::optional<std::string> cached_file_containing(const std::vector<std::string>& files,
                                                  std::string_view needle) {
  for (const std::string& path : files) {
    std::string stem = stem_of(path);
    // A stem that is not valid UTF-8 is passed over, whatever it contains.
    if (is_valid_utf8(stem) && contains(to_lower(stem), needle)) return path;
  }
  return std::nullopt;
}

BenchTarget ollama_target(const OllamaModelInfo& info, const std::vector<CatalogModel>& catalog) {
  BenchTarget t{BenchRuntime::Ollama, info.name, std::nullopt, info.quantization};
  if (const CatalogModel* m = catalog_model_for_ollama(info.name, catalog)) t.model = *m;
  return t;
}

// A caller that already knows the catalog model passes it as `known`; null means it is looked up
// from the file name, and may stay absent.
BenchTarget gguf_target(const std::string& path, const std::vector<CatalogModel>& catalog,
                        const CatalogModel* known) {
  BenchTarget t{BenchRuntime::LlamaCpp, path, std::nullopt, quantization_in_file_name(path)};
  if (!known) known = catalog_model_for_gguf(path, catalog);
  if (known) t.model = *known;
  return t;
}

std::string names_list(const std::vector<const CatalogModel*>& models) {
  constexpr std::size_t kShown = 5;
  std::string text;
  for (std::size_t i = 0; i < models.size() && i < kShown; ++i)
    text += (i ? ", " : "") + models[i]->name;
  // With seven matches, five names are listed, followed by "and 2 more".
  if (models.size() > kShown) text += fmt::format(" and {} more", models.size() - kShown);
  return text;
}

}  // namespace

Result<const CatalogModel*> catalog_model_for(const std::vector<CatalogModel>& catalog,
                                              std::string_view selector) {
  std::vector<const CatalogModel*> matches = find_models(catalog, selector);
  // Several matches are still settled when the selector names one of them in full. The index that
  // comes back is used on `matches`, so `names` and `all` must keep its order.
  if (matches.size() > 1) {
    ModelNames names;
    names.reserve(matches.size());
    for (const CatalogModel* m : matches) names.push_back(m->name);
    std::vector<std::size_t> all(matches.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (auto named = named_candidate(names, all, to_lower(trim(selector)))) return matches[*named];
  }
  if (matches.size() == 1) return matches.front();
  if (matches.empty())
    return make_error(fmt::format("no catalog model matches '{}'", selector), ErrorKind::NotFound);
  return make_error(fmt::format("'{}' matches several models ({}); give a longer name", selector,
                                names_list(matches)),
                    ErrorKind::Ambiguous);
}

std::optional<std::string> installed_ollama_name(const CatalogModel& model,
                                                 const std::vector<OllamaModelInfo>& installed) {
  auto tag = model.ollama_tag;
  if (!tag) return std::nullopt;
  // The tag itself first, then its default build, then any other build.
  const std::string wanted[] = {*tag, *tag + ":latest"};
  // The wanted names form the outer loop, so the exact tag wins over ":latest" wherever each
  // stands in the listing.
  for (const std::string& w : wanted)
    for (const OllamaModelInfo& info : installed)
      if (to_lower(info.name) == w) return info.name;
  for (const OllamaModelInfo& info : installed)
    if (installs_tag(to_lower(info.name), *tag)) return info.name;
  return std::nullopt;
}

const CatalogModel* catalog_model_for_ollama(std::string_view installed_name,
                                             const std::vector<CatalogModel>& catalog) {
  // Ollama's library serves the chat-tuned build under the plain tag, so
  // among the catalog models a tag stands for, a tuned one comes first.
  auto tuned = [](const CatalogModel& m) {
    // Looks at the last segment only, so a maker's name cannot make a base model count as tuned.
    const std::string segment = last_segment_lower(m.name);
    return contains(segment, "instruct") || contains(segment, "chat") || segment.ends_with("-it");
  };
  const std::string name = to_lower(installed_name);
  const CatalogModel* first = nullptr;
  for (const CatalogModel& m : catalog) {
    auto tag = m.ollama_tag;
    if (!tag || !installs_tag(name, *tag)) continue;
    if (tuned(m)) return &m;
    // Remembers the first untuned match but keeps looking. For "llama3.1:8b", a base entry listed
    // first still gives way to a later Instruct entry with the same tag.
    if (!first) first = &m;
  }
  return first;
}

const CatalogModel* catalog_model_for_gguf(std::string_view path,
                                           const std::vector<CatalogModel>& catalog) {
  const std::string stem = to_lower(stem_of(path));
  const CatalogModel* best = nullptr;
  std::size_t best_length = 0;
  for (const CatalogModel& m : catalog) {
    const std::string segment = last_segment_lower(m.name);
    // The longest name must win because a base name also fits its tuned build:
    // "meta-llama-3.1-8b-instruct-iq4_xs" contains "llama-3.1-8b" (12 characters) and
    // "llama-3.1-8b-instruct" (21). The strict comparison keeps the earlier entry among equals.
    if (segment.size() > best_length && contains_between_separators(stem, segment)) {
      best = &m;
      best_length = segment.size();
    }
  }
  return best;
}

std::string quantization_in_file_name(std::string_view path) {
  // The GGUF quantization names as llama.cpp spells them in file names.
  static constexpr std::array<std::string_view, 31> kNames = {
      "IQ1_S",  "IQ1_M", "IQ2_XXS", "IQ2_XS", "IQ2_S",  "IQ2_M", "IQ3_XXS", "IQ3_XS",
      "IQ3_S",  "IQ3_M", "IQ4_XS",  "IQ4_NL", "Q2_K_S", "Q2_K",  "Q3_K_S",  "Q3_K_M",
      "Q3_K_L", "Q4_0",  "Q4_1",    "Q4_K_S", "Q4_K_M", "Q5_0",  "Q5_1",    "Q5_K_S",
      "Q5_K_M", "Q6_K",  "Q8_0",    "F16",    "BF16",   "F32",   "MXFP4"};
  // Upper case matches the spelling in kNames. Using the stem keeps a directory such as
  // "Q4_K_M-dir" from stating a quantization.
  const std::string stem = to_upper(stem_of(path));
  std::string_view best;
  // An underscore counts as a separator, so "Q2_K" also matches inside "Q2_K_S"; taking the
  // longest name gives the right one.
  for (std::string_view name : kNames)
    if (name.size() > best.size() && contains_between_separators(stem, name)) best = name;
  return std::string(best);
}

Result<BenchTarget> resolve_bench_target(std::string_view text, std::optional<BenchRuntime> wanted,
                                         const BenchWorld& world) {
  const std::vector<CatalogModel>& catalog = *world.catalog;
  // Without a wanted runtime both flags can be true, and Ollama is then tried first. This flag
  // also guards each dereference of world.ollama.
  const bool ollama_ok = wanted != BenchRuntime::LlamaCpp && world.ollama.has_value();
  const bool llamacpp_ok = wanted != BenchRuntime::Ollama;
  if (trim(text).empty()) return make_error("the model cannot be empty", ErrorKind::Invalid);

  // A path, as `run` takes it.
  const std::string as_typed(text);
  // The path is tested as typed, without trimming. An unset is_file skips this step, since calling
  // an empty std::function throws.
  if (world.is_file && world.is_file(as_typed)) {
    if (!llamacpp_ok)
      return make_error(
          fmt::format("{} is a file: files are measured through llama.cpp (--runtime llamacpp)",
                      as_typed),
          ErrorKind::Invalid);
    return gguf_target(as_typed, catalog, nullptr);
  }

  // An installed Ollama model by its own name ("qwen3:8b", or "phi4" for phi4:latest).
  const std::string lowered = to_lower(trim(text));
  if (ollama_ok) {
    for (const OllamaModelInfo& info : *world.ollama) {
      const std::string name = to_lower(info.name);
      if (name == lowered || name == lowered + ":latest") return ollama_target(info, catalog);
    }
  }

  // A catalog model, through whichever runtime has it.
  auto found = catalog_model_for(catalog, trim(text));
  // Ambiguity ends the search here, while a selector unknown to the catalog goes on to the file
  // names below.
  if (!found && found.kind() == ErrorKind::Ambiguous) return found.error();
  if (found) {
    const CatalogModel& m = **found;
    if (ollama_ok) {
      if (auto name = installed_ollama_name(m, *world.ollama)) {
        for (const OllamaModelInfo& info : *world.ollama)
          if (info.name == *name) {
            BenchTarget t = ollama_target(info, catalog);
            // Catalog models can share a tag, and ollama_target prefers the tuned one. This puts
            // back the model that was asked for, so a request for the base model is not reported
            // as its Instruct build.
            t.model = m;
            return t;
          }
      }
    }
    if (llamacpp_ok) {
      if (auto file = cached_file_containing(world.gguf_files, last_segment_lower(m.name)))
        return gguf_target(*file, catalog, &m);
    }
    std::vector<std::string> ways;
    auto tag = m.ollama_tag;
    // Tests `wanted` and not ollama_ok, so the pull command is also suggested when Ollama was not
    // asked or did not answer.
    if (tag && wanted != BenchRuntime::LlamaCpp)
      ways.push_back(fmt::format("ollama pull {}", shell_word(*tag)));
    if (!m.gguf_sources.empty() && wanted != BenchRuntime::Ollama)
      ways.push_back(fmt::format("vantor download {}", shell_word(m.name)));
    std::string how;
    // Two ways read "; get it with 'A' or 'B'". With none, the message ends after "is not
    // installed".
    for (std::size_t i = 0; i < ways.size(); ++i)
      how += fmt::format("{}'{}'", i == 0 ? "; get it with " : " or ", ways[i]);
    return make_error(fmt::format("{} is not installed{}", m.name, how), ErrorKind::NotFound);
  }

  // A downloaded file by part of its name, as `run` finds it.
  if (llamacpp_ok) {
    if (auto file = cached_file_containing(world.gguf_files, lowered))
      return gguf_target(*file, catalog, nullptr);
  }
  return make_error(fmt::format("no installed model matches '{}'", text), ErrorKind::NotFound);
}

}  // namespace vantor
