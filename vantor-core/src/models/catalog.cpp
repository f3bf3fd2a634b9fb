/*
 * Turns catalog JSON into model records and answers questions about them: capabilities, size,
 * search matches and whether a build is for MLX. parse_catalog leaves the reading to
 * read_catalog_entries, then passes every entry through infer_capabilities, so its callers see
 * declared and inferred capabilities in one list. The other functions work on a model or catalog
 * that the caller keeps, and none of them holds state between calls.
 */
#include "models/catalog.hpp"

#include <fmt/format.h>

#include "models/catalog_reader.hpp"
#include "util/text.hpp"

namespace vantor {

namespace {

bool has(const std::vector<Capability>& caps, Capability c) {
  for (auto x : caps)
    if (x == c) return true;
  return false;
}

}  // namespace

std::string_view capability_name(Capability c) {
  return c == Capability::Vision ? "vision" : "tool_use";
}

std::optional<Capability> parse_capability(std::string_view s) {
  if (s == "vision") return Capability::Vision;
  if (s == "tool_use") return Capability::ToolUse;
  return std::nullopt;
}

std::string_view model_format_name(ModelFormat f) {
  switch (f) {
    case ModelFormat::Gguf:
      return "gguf";
    case ModelFormat::Awq:
      return "awq";
    case ModelFormat::Gptq:
      return "gptq";
    case ModelFormat::Mlx:
      return "mlx";
    case ModelFormat::Safetensors:
      return "safetensors";
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // when a new format is not handled.
  return "gguf";
}

// Matches the exact lower-case names that model_format_name gives; "GGUF" yields nothing.
std::optional<ModelFormat> parse_model_format(std::string_view s) {
  if (s == "gguf") return ModelFormat::Gguf;
  if (s == "awq") return ModelFormat::Awq;
  if (s == "gptq") return ModelFormat::Gptq;
  if (s == "mlx") return ModelFormat::Mlx;
  if (s == "safetensors") return ModelFormat::Safetensors;
  return std::nullopt;
}

Result<std::vector<CatalogModel>> parse_catalog(std::string_view json_text) {
  std::vector<CatalogModel> models;
  // Only CatalogParseError becomes an error result; another exception, such as one from a failed
  // allocation, goes on to the caller.
  try {
    models = read_catalog_entries(json_text);
  } catch (const CatalogParseError& e) {
    return make_error(e.what(), ErrorKind::Invalid);
  }
  for (auto& m : models) m.capabilities = infer_capabilities(m);
  return models;
}

namespace {

char ascii_lower_char(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::vector<Capability> infer_capabilities(const CatalogModel& entry) {
  std::string nm = to_lower(entry.name);
  std::string uc = to_lower(entry.use_case);
  // Starts from the declared list and only adds to it. The has() tests keep a declared capability
  // from appearing twice, so running this again on its own result changes nothing.
  std::vector<Capability> caps = entry.capabilities;
  if (!has(caps, Capability::Vision)) {
    // "-vl" counts only as a whole part of the name: "qwen2-vl-7b" matches, a name with "-vlm"
    // does not by this test.
    bool vision = contains(nm, "vision") || contains(nm, "-vl-") || nm.ends_with("-vl") ||
                  contains(nm, "llava") || contains(nm, "onevision") || contains(nm, "pixtral") ||
                  contains(uc, "vision") || contains(uc, "multimodal");
    if (vision) caps.push_back(Capability::Vision);
  }
  if (!has(caps, Capability::ToolUse)) {
    // Llama 3 and Mistral names must also say "instruct": "llama-3-8b-instruct" gets tool use,
    // while plain "llama-3-8b" needs a use case that mentions it.
    bool tools = contains(uc, "tool") || contains(uc, "function call") || contains(nm, "qwen3") ||
                 contains(nm, "qwen2.5") || contains(nm, "command-r") ||
                 (contains(nm, "llama-3") && contains(nm, "instruct")) ||
                 (contains(nm, "mistral") && contains(nm, "instruct")) || contains(nm, "hermes");
    if (tools) caps.push_back(Capability::ToolUse);
  }
  return caps;
}

// The pointers lead into `catalog`, so they hold only while that vector is neither destroyed nor
// changed in a way that moves its elements.
std::vector<const CatalogModel*> find_models(const std::vector<CatalogModel>& catalog,
                                             std::string_view query) {
  std::string q = to_lower(query);
  std::vector<const CatalogModel*> out;
  for (const auto& m : catalog) {
    if (contains(to_lower(m.name), q) || contains(to_lower(m.provider), q) ||
        contains(to_lower(m.parameter_count), q))
      out.push_back(&m);
  }
  return out;
}

// The exact count wins: 8030000000 gives 8.03. Otherwise the text is trimmed and upper-cased, so
// "350m" gives 0.35 and "8b" gives 8. An unreadable number before M gives 0, one before B gives 7.
double params_billions(const CatalogModel& model) {
  if (model.parameters_raw) return static_cast<double>(*model.parameters_raw) / 1e9;
  std::string text = to_upper(trim(model.parameter_count));
  if (text.empty()) return 7.0;
  char unit = text.back();
  std::string_view number = std::string_view(text).substr(0, text.size() - 1);
  if (unit == 'M') {
    auto v = parse_double(number);
    return v ? *v / 1000.0 : 0.0;
  }
  if (unit == 'B') {
    auto v = parse_double(number);
    return v ? *v : 7.0;
  }
  return 7.0;
}

namespace {

// Where `needle` (lower case) starts in ASCII `text` in any letter case, from `from`.
std::size_t find_ascii_nocase(std::string_view text, std::string_view needle,
                              std::size_t from = 0) {
  // The needle must not be empty, as its first byte is read here.
  const bool letter = needle[0] >= 'a' && needle[0] <= 'z';
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    // A needle that starts with no letter starts where that byte is.
    if (!letter) {
      // Jumps straight to the next possible start. That can move i past the bound the loop has
      // just tested, so the bound is tested again before any byte is compared.
      i = text.find(needle[0], i);
      if (i == std::string_view::npos || i + needle.size() > text.size()) break;
    }
    std::size_t k = 0;
    while (k < needle.size() && ascii_lower_char(text[i + k]) == needle[k]) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

// Both name tests run for every model of every analysis; ASCII names (all of
// the catalog's) are tested in place instead of through a lower-cased copy.
bool is_mlx_model(const CatalogModel& model) {
  const std::string& name = model.name;
  if (!all_ascii(name)) {
    std::string nm = to_lower(name);
    return contains(nm, "-mlx-") || nm.ends_with("-mlx");
  }
  if (find_ascii_nocase(name, "-mlx-") != std::string_view::npos) return true;
  // The length test keeps size() - 4 from wrapping below zero. Searching from there leaves one
  // possible position, so this is an ends-with test in any letter case.
  return name.size() >= 4 && find_ascii_nocase(name, "-mlx", name.size() - 4) == name.size() - 4;
}

// Wider than is_mlx_model: "model-mlx4" passes here but not there, because nothing has to follow
// or end the "-mlx".
bool mentions_mlx(const CatalogModel& model) { return contains_lowered(model.name, "-mlx"); }

}  // namespace vantor
