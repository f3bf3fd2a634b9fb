/*
 * Turns the metadata and tensor list of a parsed GGUF model into a ModelShape: layers, heads,
 * weights, and which layers keep a cache or attend only to a window. Memory figures are worked out
 * from that shape. model_shape drives the helpers in a fixed order, since each reads fields set
 * earlier: weights need the layer count, cache layers need the key/value heads, and the
 * feed-forward width needs the experts used. Metadata that would make the cache size meaningless
 * comes back as an error, while softer gaps leave a default or a line in notes. The last two
 * functions translate between a shape and catalog entries, one in each direction.
 */
#include "gguf/model_shape.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "gguf/ggml_types.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// How llama.cpp lays out the windowed layers of the architectures that have
// them, read off its model loaders: every `period`th layer attends to the
// whole context (the last of each period, or the first with dense_first),
// the others to the window. The file's own pattern, when it gives one, wins.
// `window` is taken when the file gives none; `window_fixed` replaces the
// file's; `ignored` architectures run every layer in full whatever the file says.
struct WindowRule {
  // Matched exactly against general.architecture, so "gemma3" does not cover "gemma3n".
  std::string_view arch;
  std::uint32_t period = 0;
  bool dense_first = false;
  // Zero means the architecture has no window of its own: without the file's key its layers all
  // run in full, as for olmo2.
  std::uint32_t window = 0;
  bool window_fixed = false;
  bool chunked = false;
  bool ignored = false;
};

constexpr std::array<WindowRule, 12> kWindowRules = {{
    {.arch = "gemma2", .period = 2, .window = 4096},
    {.arch = "gemma3", .period = 6},
    {.arch = "gemma3n", .period = 5},
    {.arch = "cohere2", .period = 4},
    {.arch = "cohere2moe", .period = 4, .dense_first = true},
    {.arch = "gpt-oss", .period = 2},
    {.arch = "olmo2", .period = 4},
    {.arch = "afmoe", .period = 4},
    {.arch = "plamo3", .period = 8},
    {.arch = "exaone-moe", .period = 4, .window = 128},
    {.arch = "llama4", .period = 4, .window = 8192, .window_fixed = true, .chunked = true},
    {.arch = "phi3", .ignored = true},
}};

// Returns a pointer into the constant table, valid for the whole run, or null when the
// architecture has no rule.
const WindowRule* window_rule(std::string_view arch) {
  for (const auto& r : kWindowRules)
    if (r.arch == arch) return &r;
  return nullptr;
}

// Gemma 3n's first 20 layers keep a cache; the later ones read the last of
// those with the same kind of attention, whatever the file says.
constexpr std::uint32_t kGemma3nCacheLayers = 20;

// A missing key and a value above 32 bits look the same to the caller, which then falls back to
// its default instead of failing.
std::optional<std::uint32_t> small_uint(const GgufModel& m, const std::string& key) {
  auto v = m.uint(key);
  if (!v || *v > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

// A value given once for every layer or as one value per layer.
Result<std::vector<std::uint32_t>> per_layer(const GgufModel& m, const std::string& key,
                                             std::uint32_t layers,
                                             std::vector<std::uint32_t> fallback) {
  const GgufEntry* e = m.find(key);
  // The fallback stands in only for an absent key; a key that is present but unreadable is an
  // error below.
  if (!e) return fallback;
  auto values = m.ints(key);
  if (!values || values->empty())
    return make_error(fmt::format("GGUF metadata: {} is not a count or a list of counts", key));
  // A single value is spread over all layers; any other length has to match the layer count, so 2
  // values for 4 layers are refused.
  if (values->size() != 1 && values->size() != layers)
    return make_error(
        fmt::format("GGUF metadata: {} has {} values for {} layers", key, values->size(), layers));
  std::vector<std::uint32_t> out(layers);
  for (std::uint32_t l = 0; l < layers; ++l) {
    std::int64_t v = (*values)[values->size() == 1 ? 0 : l];
    // The values are signed 64-bit, so the range is checked before the cast could wrap a negative
    // or large number into a plausible count.
    if (v < 0 || v > UINT32_MAX)
      return make_error(fmt::format("GGUF metadata: {} holds {}, not a count", key, v));
    out[l] = static_cast<std::uint32_t>(v);
  }
  return out;
}

// The layer a tensor belongs to ("blk.12.attn_q.weight" is in layer 12).
std::optional<std::uint64_t> layer_of(std::string_view name) {
  if (!name.starts_with("blk.")) return std::nullopt;
  name.remove_prefix(4);
  std::uint64_t n = 0;
  std::size_t i = 0;
  // At most 9 digits are read, which keeps n below 10^9. A tenth digit then stands where the dot
  // is expected, and the name is rejected. Callers still have to compare the result with the layer
  // count.
  for (; i < name.size() && name[i] >= '0' && name[i] <= '9' && i < 9; ++i)
    n = n * 10 + (name[i] - '0');
  if (i == 0 || i >= name.size() || name[i] != '.') return std::nullopt;
  return n;
}

const GgufTensor* tensor_named(const GgufModel& m, std::string_view name) {
  for (const auto& t : m.tensors)
    if (t.name == name) return &t;
  return nullptr;
}

// The input tensors llama.cpp keeps on the host whatever the offload.
bool input_tensor(std::string_view name) {
  for (std::string_view prefix :
       {"token_embd.", "position_embd.", "token_types.", "per_layer_token_embd."})
    if (name.starts_with(prefix)) return true;
  return false;
}

// Needs s.layers set and the totals still at zero, because it only adds to them. Every tensor
// lands in exactly one of three places: its layer, the input or the output.
void count_weights(const GgufModel& m, ModelShape& s) {
  std::map<std::uint32_t, TypeBytes> by_type;
  s.layer_weights_bytes.assign(s.layers, 0);
  bool own_output = false;
  std::uint64_t token_embd = 0;
  for (const auto& t : m.tensors) {
    if (t.name == "output.weight") own_output = true;
    if (t.name == "token_embd.weight") token_embd = t.bytes;
    s.parameters += t.elements;
    s.weights_bytes += t.bytes;
    TypeBytes& tb = by_type[t.type];
    // The lookup result is dereferenced directly, so the tensor's type has to be one that
    // ggml_type knows.
    tb.type = std::string(ggml_type(t.type)->name);
    tb.bytes += t.bytes;
    ++tb.tensors;
    // A "blk." tensor numbered at or past the layer count fails this test and falls through to the
    // output weights, so it is still counted and never indexes outside the vector.
    if (auto layer = layer_of(t.name); layer && *layer < s.layers)
      s.layer_weights_bytes[*layer] += t.bytes;
    else if (input_tensor(t.name))
      s.input_weights_bytes += t.bytes;
    else
      s.output_weights_bytes += t.bytes;
  }
  // Without an output tensor the token embedding serves as the output too. It is added to the
  // output weights but not to weights_bytes, so the parts then exceed the file's total by one
  // embedding.
  if (!own_output) s.output_weights_bytes += token_embd;
  s.tensor_count = m.tensors.size();
  for (auto& [id, tb] : by_type) s.weights_by_type.push_back(std::move(tb));
  // The map yields types in order of their id, and the stable sort keeps that order between types
  // of equal size.
  std::stable_sort(s.weights_by_type.begin(), s.weights_by_type.end(),
                   [](const TypeBytes& a, const TypeBytes& b) { return a.bytes > b.bytes; });
}

// Expects sliding_layers to be sized already. With a period of 4, layers 0 to 2 slide and 3 is
// full; with dense_first, layer 0 is full and 1 to 3 slide. Testing for 0 first also keeps the
// modulo from dividing by zero.
void set_period(ModelShape& s, std::uint32_t every, bool dense_first) {
  // A period of 0 leaves no full-attention layer; a period of 1 no windowed one.
  for (std::uint32_t l = 0; l < s.layers; ++l)
    s.sliding_layers[l] = every == 0 || (dense_first ? l % every != 0 : l % every < every - 1);
}

// Which layers attend to the window only.
Result<void> find_sliding_layers(const GgufModel& m, const std::string& prefix, ModelShape& s) {
  // Start with every layer in full, so each early return below leaves a consistent shape without a
  // window.
  s.sliding_layers.assign(s.layers, false);
  const WindowRule* rule = window_rule(s.architecture);
  if (rule && rule->ignored) return {};
  const std::string window_key = prefix + "attention.sliding_window";
  auto window = small_uint(m, window_key);
  // A fixed window replaces whatever the file says, except an explicit 0, which still turns the
  // window off: llama4 with 300 in its file gets 8192, with 0 none.
  if (rule && rule->window_fixed && !(window && *window == 0)) window = rule->window;
  // This asks whether the key exists, not whether it could be read, so an explicit 0 is not
  // overridden by the architecture's default.
  if (rule && !m.find(window_key) && rule->window) window = rule->window;
  if (!window || *window == 0) return {};
  s.sliding_window = window;
  s.chunked_window = rule && rule->chunked;
  const std::string key = prefix + "attention.sliding_window_pattern";
  std::optional<std::uint32_t> every;
  if (m.find(key)) {
    auto values = m.ints(key);
    if (!values || (values->size() != 1 && values->size() != s.layers))
      return make_error(
          fmt::format("GGUF metadata: {} is neither a period nor one flag per layer", key));
    // In a model of one layer a single value could be a flag or a period; it is read as a period.
    if (values->size() == s.layers && s.layers != 1) {
      for (std::uint32_t l = 0; l < s.layers; ++l) s.sliding_layers[l] = (*values)[l] != 0;
      return {};
    }
    if ((*values)[0] < 0 || (*values)[0] > UINT32_MAX)
      return make_error(fmt::format("GGUF metadata: {} holds {}", key, (*values)[0]));
    every = static_cast<std::uint32_t>((*values)[0]);
  } else if (rule) {
    // Reached only when the file has no pattern key, so the file's own period or flags take
    // precedence over the table.
    every = rule->period;
  }
  // Neither the file nor the table says which layers slide. That is not an error: sliding_window
  // stays set, no layer is marked, and the note tells the user.
  if (!every) {
    s.notes.push_back(fmt::format(
        "{} gives a sliding window of {} tokens but not which layers use it: every layer is "
        "counted with a cache for the whole context",
        s.architecture, *window));
    return {};
  }
  set_period(s, *every, rule && rule->dense_first);
  return {};
}

// Which layers keep a cache of their own: those with key/value heads, less
// the recurrent layers of a hybrid (the tensors say which: a state-space
// layer without its own key projection), the layers that share an earlier
// layer's cache, and next-token prediction layers.
void find_cache_layers(const GgufModel& m, const std::string& prefix, ModelShape& s) {
  // Reads s.kv_heads, so the per-layer head counts must be filled in first.
  s.cache_layers.assign(s.layers, false);
  std::vector<bool> recurrent(s.layers, false), keys(s.layers, false);
  for (const auto& t : m.tensors) {
    auto layer = layer_of(t.name);
    if (!layer || *layer >= s.layers) continue;
    // layer_of has already found a dot after the digits, so the search from position 4 succeeds:
    // "blk.12.attn_k.weight" leaves "attn_k.weight".
    const std::string_view rest = std::string_view(t.name).substr(t.name.find('.', 4) + 1);
    if (rest.starts_with("ssm_")) recurrent[*layer] = true;
    if (rest == "attn_k.weight") keys[*layer] = true;
  }
  std::uint32_t recurrent_count = 0;
  for (std::uint32_t l = 0; l < s.layers; ++l) {
    // A layer with both state-space tensors and a key projection, as in falcon-h1, still keeps a
    // cache.
    const bool state_only = recurrent[l] && !keys[l];
    // Only layers whose head count promised a cache are counted for the note; those with 0
    // key/value heads are left out of it.
    recurrent_count += state_only && s.kv_heads[l] > 0;
    s.cache_layers[l] = s.kv_heads[l] > 0 && !state_only;
  }
  if (recurrent_count > 0)
    s.notes.push_back(fmt::format(
        "{} of {} layers are recurrent (state-space tensors and no key projection): they keep a "
        "fixed-size state instead of a cache",
        recurrent_count, s.layers));

  // The number of leading layers that keep their own cache; the rest, at the end of the model,
  // share. A shared count that would cover every layer is ignored.
  std::uint32_t own = s.layers;
  if (s.architecture == "gemma3n") {
    own = std::min(own, kGemma3nCacheLayers);
  } else if (auto shared = small_uint(m, prefix + "attention.shared_kv_layers");
             shared && *shared < s.layers) {
    own = s.layers - *shared;
  }
  if (own < s.layers)
    s.notes.push_back(fmt::format(
        "the last {} layers read the cache of an earlier layer and keep none of their own",
        s.layers - own));
  std::uint32_t nextn = small_uint(m, prefix + "nextn_predict_layers").value_or(0);
  // A count that would leave no layer is dropped, which also keeps s.layers - nextn from wrapping
  // below.
  if (nextn >= s.layers) nextn = 0;
  if (nextn > 0)
    s.notes.push_back(fmt::format(
        "the last {} layers predict further tokens ahead and are not cached when serving", nextn));
  // Both groups sit at the end of the model and may overlap, so clearing starts at the earlier of
  // the two boundaries instead of adding the counts up. With 10 layers, 2 sharing and 1
  // predicting, layers 8 and 9 are cleared.
  for (std::uint32_t l = std::min(own, s.layers - nextn); l < s.layers; ++l)
    s.cache_layers[l] = false;
}

// The widest feed-forward of any layer, from the tensors' shapes: dense
// leading layers of a mixture of experts are often wider than its experts.
std::uint64_t widest_feed_forward(const GgufModel& m, const ModelShape& s) {
  std::vector<std::uint64_t> dense(s.layers, 0), experts(s.layers, 0), shared(s.layers, 0);
  for (const auto& t : m.tensors) {
    auto layer = layer_of(t.name);
    // The second dimension is read below, so one-dimensional tensors are skipped here.
    if (!layer || *layer >= s.layers || t.n_dims < 2) continue;
    const std::string_view rest = std::string_view(t.name).substr(t.name.find('.', 4) + 1);
    if (rest == "ffn_up.weight") dense[*layer] = t.dims[1];
    if (rest == "ffn_up_exps.weight") experts[*layer] = t.dims[1];
    if (rest == "ffn_up_shexp.weight") shared[*layer] = t.dims[1];
  }
  // Depends on s.experts_used being final. Without it a single expert is assumed.
  const std::uint64_t used = s.experts_used.value_or(1);
  std::uint64_t widest = 0;
  // A layer's width is what one token activates: experts 14336 wide with 2 in use count as 28672,
  // plus any shared expert.
  for (std::uint32_t l = 0; l < s.layers; ++l)
    widest = std::max({widest, dense[l], experts[l] * used + shared[l]});
  return widest;
}

}  // namespace

std::uint32_t ModelShape::sliding_layer_count() const {
  // Without a window no layer counts as sliding, whatever the flags hold.
  if (!sliding_window) return 0;
  return static_cast<std::uint32_t>(std::count(sliding_layers.begin(), sliding_layers.end(), true));
}

std::uint32_t ModelShape::cache_layer_count() const {
  return static_cast<std::uint32_t>(std::count(cache_layers.begin(), cache_layers.end(), true));
}

bool ModelShape::uniform_heads() const {
  // Looks for the first pair of unequal neighbours. An empty list has none and counts as uniform,
  // so callers check for empty before taking front().
  return std::adjacent_find(heads.begin(), heads.end(), std::not_equal_to<>()) == heads.end();
}

bool ModelShape::uniform_kv_heads() const {
  return std::adjacent_find(kv_heads.begin(), kv_heads.end(), std::not_equal_to<>()) ==
         kv_heads.end();
}

Result<ModelShape> model_shape(const GgufModel& m) {
  ModelShape s;
  auto arch = m.string("general.architecture");
  if (!arch || arch->empty()) return make_error("GGUF metadata: general.architecture is missing");
  // The architecture becomes the prefix of the keys read below and appears in error messages, so
  // bad text is refused here, whereas a bad general.name is merely left out.
  if (!is_valid_utf8(*arch) || arch->size() > kGgufMaxName)
    return make_error("GGUF metadata: general.architecture is not a short UTF-8 text");
  s.architecture = *arch;
  if (auto name = m.string("general.name"); name && is_valid_utf8(*name)) s.name = name;
  if (auto ft = m.uint("general.file_type"))
    if (auto name = gguf_file_type_name(*ft)) s.quantization = std::string(*name);
  const std::string p = s.architecture + ".";

  auto layers = m.uint(p + "block_count");
  if (!layers) return make_error(fmt::format("GGUF metadata: {}block_count is missing", p));
  // Checked before any per-layer vector is sized, so a file claiming 2^40 layers is refused
  // without allocating for them.
  if (*layers > kMaxModelLayers)
    return make_error(fmt::format("GGUF metadata: {}block_count is {} (at most {} layers are read)",
                                  p, *layers, kMaxModelLayers));
  s.layers = static_cast<std::uint32_t>(*layers);
  count_weights(m, s);

  s.embedding_length = m.uint(p + "embedding_length").value_or(0);
  s.context_trained = m.uint(p + "context_length").value_or(0);
  // The embedding has one row per token, so its second dimension is the vocabulary: {256, 1000}
  // gives 1000. The token list is used only when no such tensor exists.
  if (const GgufTensor* embd = tensor_named(m, "token_embd.weight"); embd && embd->n_dims >= 2)
    s.vocab_size = embd->dims[1];
  else if (const GgufEntry* tokens = m.find("tokenizer.ggml.tokens"))
    s.vocab_size = tokens->count;

  auto heads =
      per_layer(m, p + "attention.head_count", s.layers, std::vector<std::uint32_t>(s.layers, 0));
  if (!heads) return heads.error();
  s.heads = std::move(*heads);
  // When the file gives no key/value head count, each layer has as many as it has attention heads.
  auto kv_heads = per_layer(m, p + "attention.head_count_kv", s.layers, s.heads);
  if (!kv_heads) return kv_heads.error();
  s.kv_heads = std::move(*kv_heads);

  // Head sizes default to the embedding split evenly over the heads.
  const std::uint32_t max_heads =
      s.heads.empty() ? 0 : *std::max_element(s.heads.begin(), s.heads.end());
  // Uses the largest count because some layers may have 0 heads; 2048 over 16 heads gives 128.
  // With no heads at all the size is 0 and the division is avoided.
  const std::uint64_t even = max_heads ? s.embedding_length / max_heads : 0;
  s.key_length =
      small_uint(m, p + "attention.key_length")
          .value_or(static_cast<std::uint32_t>(std::min<std::uint64_t>(even, UINT32_MAX)));
  s.value_length = small_uint(m, p + "attention.value_length").value_or(s.key_length);

  if (auto rank = small_uint(m, p + "attention.kv_lora_rank"); rank && *rank > 0) {
    const std::uint32_t rope = small_uint(m, p + "rope.dimension_count").value_or(0);
    // For example, a rank of 512 and 64 rope dimensions make 576 values per token and layer.
    s.latent_width = *rank + rope;
    s.notes.push_back(fmt::format(
        "latent attention: a token keeps one compressed vector of {} + {} values per layer, shared "
        "by all heads, in place of keys and values",
        *rank, rope));
  }
  // Sliding layers come first because they can fail; both steps rely on the architecture and layer
  // count set above.
  if (auto r = find_sliding_layers(m, p, s); !r) return r.error();
  find_cache_layers(m, p, s);

  s.experts = small_uint(m, p + "expert_count");
  s.experts_used = small_uint(m, p + "expert_used_count");
  // An expert count of 0 means a dense model. The used count is dropped with it, so it never
  // appears without experts.
  if (s.experts && *s.experts == 0) s.experts.reset();
  if (!s.experts) s.experts_used.reset();

  std::uint64_t ff = 0;
  // The key may hold one width or one per layer; the largest is kept and negative values count as
  // 0.
  if (auto ffs = m.ints(p + "feed_forward_length"))
    for (std::int64_t v : *ffs) ff = std::max<std::uint64_t>(ff, v > 0 ? v : 0);
  if (s.experts && s.experts_used) {
    const std::uint64_t expert_ff = m.uint(p + "expert_feed_forward_length").value_or(ff);
    // Both factors are at most 2^32 - 1, so the product plus the shared width still fits in 64
    // bits. This replaces the dense width; a wider dense layer comes back through the tensors'
    // shapes just below.
    ff = std::min<std::uint64_t>(expert_ff, UINT32_MAX) * *s.experts_used +
         std::min<std::uint64_t>(m.uint(p + "expert_shared_feed_forward_length").value_or(0),
                                 UINT32_MAX);
  }
  ff = std::max(ff, widest_feed_forward(m, s));
  // These caps leave room for later sums: at 2^40 each, 512 x 4 x (vocab + 3 x embd + 2 x ff)
  // stays below 2^54.
  s.feed_forward_length = std::min<std::uint64_t>(ff, std::uint64_t{1} << 40);
  s.embedding_length = std::min<std::uint64_t>(s.embedding_length, std::uint64_t{1} << 40);
  s.vocab_size = std::min<std::uint64_t>(s.vocab_size, std::uint64_t{1} << 40);
  return s;
}

}  // namespace vantor

namespace vantor {

// A fact is given only where one number describes the whole model; otherwise it stays empty. A
// model whose layers differ in heads, for instance, reports no head count.
ModelConfigFacts catalog_facts_of(const ModelShape& s) {
  ModelConfigFacts f;
  auto u32 = [](std::uint64_t v) -> std::optional<std::uint32_t> {
    // Zero is how a shape marks an unknown value, so it becomes an empty fact.
    if (v == 0 || v > UINT32_MAX) return std::nullopt;
    return static_cast<std::uint32_t>(v);
  };
  f.parameters = s.parameters ? std::optional<std::uint64_t>(s.parameters) : std::nullopt;
  f.context = u32(s.context_trained);
  f.layers = u32(s.layers);
  if (!s.heads.empty() && s.uniform_heads()) f.heads = u32(s.heads.front());
  if (!s.kv_heads.empty() && s.uniform_kv_heads() && !s.latent_width)
    f.kv_heads = u32(s.kv_heads.front());
  if (s.key_length == s.value_length && !s.latent_width) f.head_dim = u32(s.key_length);
  // A window on only some layers, as in Gemma 2, is left out: a single number would read as
  // applying to every layer.
  if (s.sliding_window && s.layers > 0 && s.sliding_layer_count() == s.layers)
    f.sliding_window = s.sliding_window;
  f.experts = s.experts;
  f.experts_per_token = s.experts_used;
  return f;
}

}  // namespace vantor

namespace vantor {

// Builds a shape from a catalog entry, without any tensors. Returns nothing when the entry lacks
// what the cache size depends on: the layer count, and either both latent sizes or both key/value
// heads and head size.
std::optional<ModelShape> catalog_shape(const CatalogModel& m) {
  const bool latent = m.kv_lora_rank && m.qk_rope_head_dim;
  if (!m.num_layers || *m.num_layers > kMaxModelLayers) return std::nullopt;
  if (!latent && (!m.num_kv_heads || !m.head_dim)) return std::nullopt;
  ModelShape s;
  s.architecture = "catalog";
  s.name = m.name;
  // The exact count wins; otherwise the figure in billions is scaled and rounded, with negatives
  // taken as 0, so 7.6 becomes 7,600,000,000.
  s.parameters = m.parameters_raw.value_or(
      static_cast<std::uint64_t>(std::llround(std::max(params_billions(m), 0.0) * 1e9)));
  s.layers = *m.num_layers;
  // Attention heads stay at 0, meaning unknown.
  s.heads.assign(s.layers, 0);
  // A latent cache is one vector per layer whatever the heads.
  s.kv_heads.assign(s.layers, latent ? 1 : *m.num_kv_heads);
  if (latent) {
    s.latent_width = *m.kv_lora_rank + *m.qk_rope_head_dim;
  } else {
    s.key_length = s.value_length = *m.head_dim;
  }
  s.sliding_layers.assign(s.layers, false);
  if (m.sliding_window) {
    s.sliding_window = m.sliding_window;
    // An entry with a window but no pattern gets period 0, which makes every layer slide.
    set_period(s, m.sliding_window_pattern.value_or(0), false);
  }
  // Which layers of a hybrid lack attention does not change the cache's
  // size: the first ones are taken.
  s.cache_layers.assign(s.layers, true);
  // Limited to the layer count so that the loop stays inside the vectors.
  const std::uint32_t without = std::min(m.layers_without_attention.value_or(0), s.layers);
  for (std::uint32_t l = 0; l < without; ++l) {
    s.cache_layers[l] = false;
    // Cleared together with the flag, keeping the rule that a layer with a cache has key/value
    // heads.
    s.kv_heads[l] = 0;
  }
  // No tensors means no weights to attribute, but the vector still has one entry per layer.
  s.layer_weights_bytes.assign(s.layers, 0);
  s.context_trained = m.context_length;
  s.experts = m.num_experts;
  if (s.experts) s.experts_used = m.active_experts;
  return s;
}

}  // namespace vantor
