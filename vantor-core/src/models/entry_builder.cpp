/*
 * Builds a catalog entry from what a model's hub page and config.json say, and merges it into a
 * catalog file's text. read_model_config() and read_hub_repo_facts() reduce the two JSON documents
 * to plain facts. build_catalog_entry() then settles each field, taking a person's choices before
 * the facts and the existing catalog, and returns an error when a required value has no source.
 * catalog_file_with() puts the finished entry into the file's text. The functions take texts and
 * return results, and leave fetching and saving to their callers.
 */
#include "models/entry_builder.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "models/catalog_checks.hpp"
#include "models/quantization.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Reads an integer member that is not negative. A missing key, a fraction such as 4096.0 and a
// negative number all give nothing, so callers need not tell them apart.
std::optional<std::uint64_t> unsigned_of(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  const auto v = it->get<std::int64_t>();
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

// The first of `keys` holding a positive count that fits 32 bits.
std::optional<std::uint32_t> count_of(const json& obj,
                                      std::initializer_list<std::string_view> keys) {
  // A value that is null, zero or above UINT32_MAX does not end the search; the next key is tried,
  // so callers list the preferred spelling first.
  for (auto key : keys) {
    auto v = unsigned_of(obj, key);
    if (v && *v > 0 && *v <= UINT32_MAX) return static_cast<std::uint32_t>(*v);
  }
  return std::nullopt;
}

// Model types whose layers mix sliding-window and full attention: a single
// window would understate their cache.
constexpr std::array<std::string_view, 6> kInterleavedAttention = {
    "gemma2", "gemma3", "gemma3_text", "cohere2", "gpt_oss", "llama4_text"};

// Returns a window only when nothing in the configuration suggests that layers differ. A
// `sliding_window` of 4096 on its own is returned, but together with model type `gemma3_text` it
// gives nothing.
std::optional<std::uint32_t> uniform_sliding_window(const json& text) {
  auto window = count_of(text, {"sliding_window"});
  if (!window) return std::nullopt;
  // A configuration can state a size and still switch the window off. Only an explicit false does
  // that; without the flag the window counts.
  if (auto use = text.find("use_sliding_window"); use != text.end() && use->is_boolean() && !*use)
    return std::nullopt;
  // The presence of either key is enough, whatever its value.
  if (text.contains("layer_types") || text.contains("sliding_window_pattern")) return std::nullopt;
  if (auto type = text.find("model_type"); type != text.end() && type->is_string()) {
    const auto t = type->get<std::string>();
    for (auto known : kInterleavedAttention)
      if (t == known) return std::nullopt;
  }
  return window;
}

struct UseCaseText {
  std::string_view code, text;
};
// The catalog's use-case codes and their standard texts.
constexpr std::array<UseCaseText, 6> kUseCases = {{
    {"gen", "General purpose text generation"},
    {"chat", "Instruction following, chat"},
    {"code", "Code generation and completion"},
    {"reason", "Advanced reasoning, chain-of-thought"},
    {"vision", "Multimodal, vision and text"},
    {"embed", "Text embeddings for semantic search"},
}};

// An empty result means the code is unknown; the builder then takes the given words as the use
// case itself.
std::string_view use_case_text(std::string_view code) {
  for (const auto& u : kUseCases)
    if (u.code == code) return u.text;
  return {};
}

// The first hit wins, and the hub's tag and the vision flag are asked before the name.
// `org/Coder-Instruct` is therefore code rather than chat, and with a vision part it would be
// vision.
std::string derived_use_case(std::string_view repo, const HubRepoFacts& hub,
                             const std::optional<ModelConfigFacts>& config) {
  const std::string tag = hub.pipeline_tag.value_or("");
  // Without a slash find() gives npos, and npos + 1 wraps to 0, so the whole name is kept.
  const std::string name = to_lower(repo.substr(repo.find('/') + 1));
  if (tag == "feature-extraction" || tag == "sentence-similarity")
    return std::string(use_case_text("embed"));
  if ((config && config->vision) || tag == "image-text-to-text" ||
      tag == "visual-question-answering")
    return std::string(use_case_text("vision"));
  if (contains(name, "coder") || contains(name, "code")) return std::string(use_case_text("code"));
  // `-it` counts only at the end, since further inside it could begin another word, as in
  // `-italian`.
  if (contains(name, "instruct") || contains(name, "-chat") || name.ends_with("-it"))
    return std::string(use_case_text("chat"));
  return std::string(use_case_text("gen"));
}

// Takes the provider of the first catalog entry with the same owner, ignoring case. If the catalog
// holds `Qwen/Qwen2.5-7B` from Alibaba, a new `qwen/` repository gets Alibaba as well. Names
// without a slash are passed over.
std::optional<std::string> known_maker(std::string_view owner,
                                       const std::vector<CatalogModel>& catalog) {
  const std::string lowered = to_lower(owner);
  for (const auto& m : catalog) {
    const auto slash = m.name.find('/');
    if (slash != std::string::npos &&
        to_lower(std::string_view(m.name).substr(0, slash)) == lowered)
      return m.provider;
  }
  return std::nullopt;
}

// The size is a fraction, so that tenths() can stay in integers: six bits are 3/4 of a byte.
struct BytesPerWeight {
  std::string_view quant;
  unsigned num, den;
};
// This is also the list of quantizations an entry may have, since a name missing here gets no
// memory fields and the build refuses it.
constexpr std::array<BytesPerWeight, 12> kBytesPerWeight = {{
    {"Q4_K_M", 1, 2},
    {"AWQ-4bit", 1, 2},
    {"GPTQ-Int4", 1, 2},
    {"mlx-4bit", 1, 2},
    {"mlx-6bit", 3, 4},
    {"Q6_K", 3, 4},
    {"Q8_0", 1, 1},
    {"AWQ-8bit", 1, 1},
    {"GPTQ-Int8", 1, 1},
    {"mlx-8bit", 1, 1},
    {"BF16", 2, 1},
    {"F16", 2, 1},
}};

// P x num/den / 2^30 x f_num/f_den, to one decimal with halves rounded up,
// in exact integer arithmetic as the catalog's generator does it.
// Counts stay below 10^15 (a thousand trillion parameters), so 64 bits hold it.
double tenths(std::uint64_t p, const BytesPerWeight& b, unsigned f_num, unsigned f_den) {
  // With the clamp, 2n stays at or below 2 x 10^15 x 3 x 12 x 10 = 7.2 x 10^17, far under the 1.8
  // x 10^19 that 64 bits hold.
  p = std::min<std::uint64_t>(p, 1'000'000'000'000'000);
  const std::uint64_t n = p * b.num * f_num * 10;
  // The shift binds more loosely than the product, so d is den x f_den x 2^30.
  const std::uint64_t d = std::uint64_t{b.den} * f_den << 30;
  // (2n + d) / 2d is n/d plus one half, cut down, which rounds to the nearest tenth. For
  // 7615616512 parameters at 1/2 byte and a factor of 12/10, n/d is about 42.56, which becomes 43
  // and then 4.3.
  return static_cast<double>((2 * n + d) / (2 * d)) / 10.0;
}

// Whatever has none of these prefixes counts as GGUF, so the name has to be checked against
// kBytesPerWeight beforehand.
ModelFormat format_for(std::string_view quant) {
  if (quant.starts_with("AWQ-")) return ModelFormat::Awq;
  if (quant.starts_with("GPTQ-")) return ModelFormat::Gptq;
  if (quant.starts_with("mlx-")) return ModelFormat::Mlx;
  return ModelFormat::Gguf;
}

// Finds the first key that appears twice in one object while a document is
// parsed (nlohmann keeps the last value and says nothing).
struct RepeatedKey {
  std::vector<std::unordered_set<std::string>> open;  // keys of each object being read
  std::size_t entries = 0;                            // objects begun at the top level
  bool found = false;
  std::size_t entry = 0;
  std::string key;

  // The callback holds `this`, so the object must outlive the parse. It returns true for each
  // event, so the document is built as if no callback were there.
  ordered::parser_callback_t callback() {
    return [this](int depth, ordered::parse_event_t event, ordered& parsed) {
      using Event = ordered::parse_event_t;
      if (event == Event::object_start) {
        // The outer array begins at depth 0, so an object at depth 1 stands directly in it;
        // objects nested in an entry are deeper and not counted.
        if (depth == 1) ++entries;
        // Each object gets its own set, so a key may appear both in an entry and in an object
        // inside it, as `provider` does in `gguf_sources`.
        open.emplace_back();
      } else if (event == Event::object_end && !open.empty()) {
        open.pop_back();
      } else if (event == Event::key && !open.empty() && parsed.is_string()) {
        const auto& name = parsed.get_ref<const std::string&>();
        // Only the first repeat is kept; later ones leave `entry` and `key` as they are.
        if (!open.back().insert(name).second && !found) {
          found = true;
          entry = entries == 0 ? 0 : entries - 1;
          key = name;
        }
      }
      return true;
    };
  }
};

}  // namespace

Result<ModelConfigFacts> read_model_config(std::string_view json_text) {
  // With exceptions turned off, a syntax error gives a discarded value, which the next test turns
  // into an error result.
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return make_error("config.json is not a JSON object", ErrorKind::Invalid);
  ModelConfigFacts f;
  // Multimodal configurations can keep the language model's figures in an object of their own. The
  // first such object found is read; without one, the document itself is.
  const json* text = &doc;
  for (const char* key : {"text_config", "llm_config", "language_config"}) {
    auto it = doc.find(key);
    if (it != doc.end() && it->is_object()) {
      text = &*it;
      break;
    }
  }
  f.vision =
      doc.contains("vision_config") || doc.contains("vision_tower") || doc.contains("visual");
  // Only the context length falls back to the outer object. The figures below come from the object
  // chosen above or stay empty.
  auto either = [&](std::initializer_list<std::string_view> keys) {
    auto v = count_of(*text, keys);
    return v ? v : count_of(doc, keys);
  };
  f.context =
      either({"max_position_embeddings", "n_positions", "max_sequence_length", "seq_length"});
  f.layers = count_of(*text, {"num_hidden_layers", "n_layer", "num_layers"});
  f.heads = count_of(*text, {"num_attention_heads", "n_head"});
  f.kv_heads = count_of(*text, {"num_key_value_heads", "multi_query_group_num", "n_head_kv"});
  // Without a stated count, `multi_query` means one key-value head shared by all attention heads;
  // otherwise each head has its own. So 32 heads and no further key give 32, and an unknown head
  // count leaves this one unknown too.
  if (!f.kv_heads) {
    auto mq = text->find("multi_query");
    if (mq != text->end() && mq->is_boolean() && *mq)
      f.kv_heads = 1;
    else
      f.kv_heads = f.heads;
  }
  f.head_dim = count_of(*text, {"head_dim"});
  if (!f.head_dim && f.heads) {
    auto hidden = count_of(*text, {"hidden_size", "n_embd", "d_model"});
    // Derived only when the division is exact: 4096 / 32 gives 128, while 4100 / 32 leaves the
    // field empty. count_of() never returns zero, so the modulo has a valid divisor.
    if (hidden && *hidden % *f.heads == 0) f.head_dim = *hidden / *f.heads;
  }
  f.sliding_window = uniform_sliding_window(*text);
  f.experts =
      count_of(*text, {"num_local_experts", "num_experts", "n_routed_experts", "moe_num_experts"});
  f.experts_per_token =
      count_of(*text, {"num_experts_per_tok", "num_experts_per_token", "moe_topk", "moe_top_k"});
  return f;
}

Result<HubRepoFacts> read_hub_repo_facts(std::string_view json_text) {
  json doc = json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return make_error("the hub's answer is not a JSON object", ErrorKind::Invalid);
  HubRepoFacts f;
  // A total of zero is treated as unknown, so the build asks for a count instead of sizing an
  // empty model.
  if (auto st = doc.find("safetensors"); st != doc.end() && st->is_object())
    if (auto total = unsigned_of(*st, "total"); total && *total > 0) f.safetensors_total = total;
  if (auto tag = doc.find("pipeline_tag"); tag != doc.end() && tag->is_string())
    f.pipeline_tag = tag->get<std::string>();
  // Items that are not objects or have no text name are skipped and do not fail the read.
  if (auto siblings = doc.find("siblings"); siblings != doc.end() && siblings->is_array())
    for (const auto& s : *siblings)
      if (s.is_object())
        if (auto n = s.find("rfilename"); n != s.end() && n->is_string())
          f.files.push_back(n->get<std::string>());
  return f;
}

// Reads "7.6B" as 7600000000 and "350m" as 350000000. Plain digits are the count itself, and text
// in neither form gives nothing.
std::optional<std::uint64_t> parse_parameter_count(std::string_view text) {
  text = trim(text);
  if (auto whole = parse_unsigned(text)) return whole;
  // A suffix needs something in front of it, and back() below must not be called on an empty text.
  if (text.size() < 2) return std::nullopt;
  double unit = 0;
  switch (text.back()) {
    case 'K':
    case 'k':
      unit = 1e3;
      break;
    case 'M':
    case 'm':
      unit = 1e6;
      break;
    case 'B':
    case 'b':
      unit = 1e9;
      break;
    case 'T':
    case 't':
      unit = 1e12;
      break;
    default:
      return std::nullopt;
  }
  auto number = parse_double(text.substr(0, text.size() - 1));
  // Written as !(x >= 0) so that NaN is refused along with negative numbers. The upper limit also
  // stops infinity and keeps llround() within its range.
  if (!number || !(*number >= 0) || *number * unit > 1e15) return std::nullopt;
  // Rounded rather than cut, since many decimals have no exact double and the product can fall
  // just short of the whole number.
  return static_cast<std::uint64_t>(std::llround(*number * unit));
}

// Each limit lies where rounding would reach 1000 of the smaller unit: 999499999 gives "999M",
// while 999500000 gives "1.0B" and not "1000M".
std::string size_text(std::uint64_t p) {
  const double v = static_cast<double>(p);
  if (p >= 999'500'000) return fmt::format("{:.1f}B", v / 1e9);
  if (p >= 999'500) return fmt::format("{:.0f}M", v / 1e6);
  return fmt::format("{:.0f}K", v / 1e3);
}

// The three figures are the size of the weights in GiB times 1.2, times 2 and times 1.1. For
// 7615616512 parameters at Q4_K_M they come to 4.3, 7.1 and 3.9.
std::optional<MemoryFields> catalog_memory_fields(std::uint64_t parameters,
                                                  std::string_view quantization) {
  for (const auto& b : kBytesPerWeight)
    if (b.quant == quantization)
      return MemoryFields{tenths(parameters, b, 12, 10), tenths(parameters, b, 2, 1),
                          tenths(parameters, b, 11, 10)};
  return std::nullopt;
}

// Settles one field after another and stops at the first that has no source, with a message that
// in most cases names the option to give.
Result<CatalogModel> build_catalog_entry(std::string_view repo, const HubRepoFacts& hub,
                                         const std::optional<ModelConfigFacts>& config,
                                         const EntryChoices& choices,
                                         const std::vector<CatalogModel>& catalog,
                                         std::chrono::year_month_day today) {
  auto missing = [](std::string text) { return make_error(std::move(text), ErrorKind::Invalid); };
  if (auto valid = validate_repo_id(repo); !valid) return valid.error();
  CatalogModel e;
  e.name = std::string(repo);
  const std::string_view owner = repo.substr(0, repo.find('/'));
  // Re-adding a model the catalog has keeps what the hub cannot say about it.
  const CatalogModel* known = nullptr;
  // Names are compared without case, and the loop runs to the end, so the last of several matches
  // is used.
  for (const auto& m : catalog)
    if (to_lower(m.name) == to_lower(repo)) known = &m;
  if (known) {
    e.gguf_sources = known->gguf_sources;
    e.release_date = known->release_date;
    e.ollama_tag = known->ollama_tag;
    e.mlx_name = known->mlx_name;
    e.known_gguf_repo = known->known_gguf_repo;
  }

  // A stated provider wins, then the one this model already has, then the one of another model by
  // the same owner.
  if (choices.provider)
    e.provider = *choices.provider;
  else if (known)
    e.provider = known->provider;
  else if (auto maker = known_maker(owner, catalog))
    e.provider = *maker;
  else
    return missing(fmt::format(
        "the catalog does not know the maker behind '{}'; name it with --provider", owner));

  // The person's figure comes first, then one carried in the configuration facts, then the hub's
  // total.
  std::optional<std::uint64_t> params = choices.parameters;
  if (!params && config) params = config->parameters;
  if (!params) params = hub.safetensors_total;
  if (!params)
    return missing(
        "the hub gives no parameter count for this repository; give it with --params "
        "(for example --params 7.6B)");
  e.parameters_raw = *params;
  e.parameter_count = size_text(*params);

  e.quantization = "Q4_K_M";
  if (choices.quantization) {
    auto q = find_quant_name(*choices.quantization);
    // Asking for the size of a single parameter only tests whether the table has the name. The
    // unchecked dereference further down relies on this, and on the default Q4_K_M being in the
    // table.
    if (!q || !catalog_memory_fields(1, q->name))
      return missing(fmt::format("--quant '{}' is not a quantization the catalog sizes",
                                 *choices.quantization));
    e.quantization = std::string(q->name);
  }
  e.format = format_for(e.quantization);
  const MemoryFields mem = *catalog_memory_fields(*params, e.quantization);
  e.min_ram_gb = mem.min_ram_gb;
  e.recommended_ram_gb = mem.recommended_ram_gb;
  e.min_vram_gb = mem.min_vram_gb;

  if (choices.context)
    e.context_length = *choices.context;
  else if (config && config->context)
    e.context_length = *config->context;
  else
    return missing("the model's configuration gives no context length; give it with --context");

  if (choices.use_case) {
    auto code_text = use_case_text(*choices.use_case);
    e.use_case = code_text.empty() ? *choices.use_case : std::string(code_text);
  } else {
    // A model the catalog already has keeps its wording, even where the hub's tag would now
    // suggest another.
    e.use_case = known ? known->use_case : derived_use_case(repo, hub, config);
  }

  // A configuration that names a single expert is treated as an ordinary dense model.
  if (config && config->experts && *config->experts > 1) {
    e.is_moe = true;
    e.num_experts = config->experts;
    if (!config->experts_per_token)
      return missing(fmt::format(
          "the configuration names {} experts but not how many each token uses", *config->experts));
    e.active_experts = config->experts_per_token;
    e.active_parameters = choices.active_parameters;
    if (!e.active_parameters) e.active_parameters = config->active_parameters;
    if (!e.active_parameters)
      return missing(
          "a mixture-of-experts configuration does not state the parameters active per token; "
          "give them with --active-params (for example --active-params 3.3B)");
  } else if (choices.active_parameters) {
    // Refused rather than ignored, so a figure given for the wrong model does not vanish silently.
    return missing("--active-params is for mixture-of-experts models; this one has no experts");
  }

  // Comes after the values copied from a known entry, so a given date replaces the old one and the
  // old one stays otherwise.
  if (choices.release_date) e.release_date = *choices.release_date;
  if (config && config->vision) e.capabilities.push_back(Capability::Vision);
  if (config) {
    e.num_layers = config->layers;
    // The head and window figures go in only along with a layer count, since they describe single
    // layers.
    if (config->layers) {
      e.num_kv_heads = config->kv_heads;
      e.head_dim = config->head_dim;
      e.sliding_window = config->sliding_window;
    }
  }

  // The finished entry is checked as a whole, so values that were each accepted above can still be
  // refused here. The date comes in as an argument, so the outcome does not hang on the clock.
  if (auto fault = check_catalog_entry(e, today))
    return missing(fmt::format("the entry would not pass the catalog's checks: field `{}`: {}",
                               fault->field, fault->why));
  return e;
}

std::string catalog_entry_text(const CatalogModel& e) {
  JsonWriter w(JsonLayout::Pretty);
  write_catalog_entry(w, e);
  return w.take();
}

// Returns the full new text of the file. A missing or blank file counts as an empty array, and a
// file that cannot be understood gives an error instead of being overwritten.
Result<std::string> catalog_file_with(const std::optional<std::string>& existing,
                                      const CatalogModel& entry) {
  ordered doc = ordered::array();
  if (existing && !trim(*existing).empty()) {
    RepeatedKey repeated;
    // The ordered type keeps the keys of the other entries in the order they were written; only
    // their layout changes.
    doc = ordered::parse(*existing, repeated.callback(), false);
    if (doc.is_discarded() || !doc.is_array())
      return make_error("it is not a JSON array of entries; fix or move it first",
                        ErrorKind::Invalid);
    // Writing the file back would keep only one of the values, and the
    // catalog reader skips such an entry: which one was meant is not ours to choose.
    if (repeated.found)
      return make_error(fmt::format("entry {}: the key `{}` appears twice in one object; fix "
                                    "the entry first",
                                    repeated.entry, printable_text(repeated.key)),
                        ErrorKind::Invalid);
  }
  // Going through the entry's own text gives it the keys and order the catalog writer uses.
  ordered fresh = ordered::parse(catalog_entry_text(entry));
  const std::string key = to_lower(entry.name);
  bool replaced = false;
  // An entry with the same name, ignoring case, is replaced where it stands, and keys the new
  // entry does not write go with the old one. Without a match the new entry goes to the end. Other
  // items, even ones that are not objects, are left as they are.
  for (auto& item : doc) {
    auto name = item.is_object() ? item.find("name") : item.end();
    if (name != item.end() && name->is_string() && to_lower(name->get<std::string>()) == key) {
      item = fresh;
      replaced = true;
      break;
    }
  }
  if (!replaced) doc.push_back(std::move(fresh));
  return doc.dump(2) + "\n";
}

}  // namespace vantor
