/*
 * Turns a short description of a model into a filled GGUF writer with metadata, vocabulary and
 * random tensors. A preset picks the architecture and shapes, and `tiny_model_writer` derives from
 * them both the metadata keys and the tensor dimensions, which have to agree for the file to load.
 * Tensor bytes come from `tiny_data`, which draws on one generator shared by the whole model, so
 * the order of the tensors decides their contents. The architecture's name selects the branches,
 * and a new architecture needs its own tensors there as well as a preset.
 */
#pragma once
// Used only by tests: tiny GGUF models that the real llama.cpp loads and
// runs, of the architectures whose memory `inspect` is held to: every tensor
// the architecture's loader asks for, random weights (small values, so a
// generation stays finite), a byte-level tokenizer, and the shapes kept
// small enough that a whole set loads in well under a second. The head sizes
// are real ones (64 and 128) so the rotation matrices of quantized caches
// appear as they do in real models.

#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "gguf_writer.hpp"

namespace vantor::testkit {

// The presets fill this with designated initializers, which must follow the order of the fields,
// so moving a field can break them. Whatever a preset leaves out keeps the default here.
struct TinyModel {
  // Also the prefix of the metadata keys, and compared as exact text to choose tensors.
  std::string arch;
  std::uint32_t layers = 2;
  std::uint64_t embd = 128;
  std::uint64_t ff = 256;
  std::uint64_t heads = 2;
  std::uint64_t kv_heads = 1;
  std::uint64_t head_dim = 64;
  std::uint32_t context = 2048;
  // Left empty, the key is not written at all, which differs from writing a zero.
  std::optional<std::uint32_t> sliding_window;
  std::optional<std::uint32_t> window_pattern;  // written as the file's period when given
  // Zero makes every layer dense and leaves out the expert keys; otherwise the next two fields
  // must be set as well.
  std::uint64_t experts = 0;
  std::uint64_t experts_used = 0;
  std::uint64_t expert_ff = 0;
  Ggml weights = kF16;          // the big matrices; norms stay F32
  // Nothing ties this to `weights`: a caller who changes one has to change the other, for example
  // kQ8_0 with 7.
  std::uint32_t file_type = 1;  // general.file_type: 1 F16, 7 Q8_0, 2 Q4_0
};

// The second dimension of the embedding and output matrices, so the token list must end at exactly
// this length.
inline constexpr std::uint64_t kTinyVocab = 384;  // 3 control + 256 bytes + 125 pieces

// The models of the comparison with llama.cpp, one per architecture.
inline TinyModel tiny_llama() {
  // Two heads of 128 make the 256 of `embd`; the default single key/value head gives keys and
  // values half that width.
  return {.arch = "llama", .embd = 256, .heads = 2, .head_dim = 128};
}
inline TinyModel tiny_qwen2() { return {.arch = "qwen2", .heads = 2, .kv_heads = 1}; }
inline TinyModel tiny_gemma2() {
  return {.arch = "gemma2",
          .layers = 4,
          .heads = 2,
          .head_dim = 64,
          .context = 8192,
          .sliding_window = 512};
}
inline TinyModel tiny_gemma3() {
  // Six layers at the default width, with a window of 256 far below the context of 32768, so
  // windowed and full caches differ clearly in size.
  return {.arch = "gemma3", .layers = 6, .heads = 2, .context = 32768, .sliding_window = 256};
}
// No layer is dense here: every one gets four experts of width 64, and `ff` only reaches the
// metadata.
inline TinyModel tiny_qwen3moe() {
  return {.arch = "qwen3moe", .heads = 2, .experts = 4, .experts_used = 2, .expert_ff = 64};
}
inline TinyModel tiny_gpt_oss() {
  return {.arch = "gpt-oss",
          .layers = 4,
          .heads = 2,
          .context = 4096,
          .sliding_window = 128,
          .experts = 4,
          .experts_used = 2,
          .expert_ff = 64};
}
// Latent attention: a cache of kv_lora_rank (96) + rotary (32) values per
// token, a dense first layer wider than the experts.
inline TinyModel tiny_deepseek2() {
  return {.arch = "deepseek2",
          .layers = 3,
          .heads = 2,
          .kv_heads = 1,
          .experts = 4,
          .experts_used = 2,
          .expert_ff = 64};
}

// Returns the two bytes of a half-precision number, low byte first. For 1.0f the exponent field
// 127 becomes 15, which gives 0x3c00 and the bytes 00 3c. The magnitude must stay below 65536, as
// the exponent has no upper check.
inline std::string tiny_f16_bits(float f) {
  // Round to the nearest half; the values here are small and normal.
  std::uint32_t b;
  std::memcpy(&b, &f, 4);
  const std::uint32_t sign = (b >> 16) & 0x8000;
  int exp = static_cast<int>((b >> 23) & 0xff) - 127 + 15;
  std::uint32_t mant = (b >> 13) & 0x3ff;
  std::uint16_t h = 0;
  // Magnitudes below 2^-14 have no normal half form and become a zero that keeps its sign.
  if (exp <= 0)
    h = static_cast<std::uint16_t>(sign);
  else
    h = static_cast<std::uint16_t>(sign | (static_cast<std::uint32_t>(exp) << 10) | mant);
  return std::string{static_cast<char>(h & 0xff), static_cast<char>(h >> 8)};
}

// Random bytes of a tensor of `elements` values in `type`, values within ±scale.
inline std::string tiny_data(std::mt19937& rng, Ggml type, std::uint64_t elements, float scale,
                             float offset = 0.0f) {
  std::uniform_real_distribution<float> value(-scale, scale);
  std::uniform_int_distribution<int> byte(0, 255);
  std::string out;
  // `offset` shifts the F32 and F16 values only; the quantized branch below does not use it.
  if (type.id == kF32.id) {
    for (std::uint64_t i = 0; i < elements; ++i) {
      const float f = offset + value(rng);
      out.append(reinterpret_cast<const char*>(&f), 4);
    }
    return out;
  }
  if (type.id == kF16.id) {
    for (std::uint64_t i = 0; i < elements; ++i) out += tiny_f16_bits(offset + value(rng));
    return out;
  }
  // Q8_0 and Q4_0: a half-precision scale, then the block's quants.
  const std::uint64_t quant_bytes = type.bytes - 2;
  // The scale is chosen so the quants span the wanted range: for 0.05 it is about 0.00039 in Q8_0,
  // where quant 127 gives 0.05 back, and 0.00625 in Q4_0, whose quants run from -8 to 7. Both are
  // large enough to stay normal in half precision.
  const float d = type.id == kQ8_0.id ? scale / 127.0f : scale / 8.0f;
  // Whole blocks only, so `elements` must be a multiple of the block size or the data comes out
  // short.
  for (std::uint64_t b = 0; b < elements / type.block; ++b) {
    out += tiny_f16_bits(d);
    for (std::uint64_t i = 0; i < quant_bytes; ++i) out.push_back(static_cast<char>(byte(rng)));
  }
  return out;
}

// Writes the metadata, then the vocabulary, then the tensors, and returns the writer with nothing
// saved to disk. The fixed seed repeats the same weights on each run of a build; names of equal
// length, such as gemma2 and gemma3, start from the same seed. Adding a tensor in the middle
// changes the data of those after it.
inline GgufWriter tiny_model_writer(const TinyModel& m) {
  GgufWriter w;
  std::mt19937 rng(20260104u + static_cast<std::uint32_t>(m.arch.size()));
  const std::string p = m.arch + ".";
  const bool latent = m.arch == "deepseek2";
  // Used only for latent attention, where `head_dim` plays no part: a head's key is `nope` +
  // `rope` = 64 wide, its value `v_mla` = 32.
  const std::uint64_t kv_lora = 96, q_lora = 64, rope = 32, nope = 32, v_mla = 32;
  w.str("general.architecture", m.arch).str("general.name", "tiny " + m.arch);
  w.u32("general.file_type", m.file_type).u32("general.alignment", 32);
  w.u32(p + "block_count", m.layers).u32(p + "context_length", m.context);
  w.u32(p + "embedding_length", static_cast<std::uint32_t>(m.embd));
  w.u32(p + "feed_forward_length", static_cast<std::uint32_t>(m.ff));
  w.u32(p + "attention.head_count", static_cast<std::uint32_t>(m.heads));
  w.u32(p + "attention.head_count_kv", static_cast<std::uint32_t>(m.kv_heads));
  w.f32(p + "attention.layer_norm_rms_epsilon", 1e-6f);
  w.f32(p + "rope.freq_base", 10000.0f);
  if (latent) {
    // The plain lengths describe the compressed cache, 96 + 32 = 128 and 96; the _mla pair below
    // gives the real size per head.
    w.u32(p + "attention.key_length", static_cast<std::uint32_t>(kv_lora + rope));
    w.u32(p + "attention.value_length", static_cast<std::uint32_t>(kv_lora));
    w.u32(p + "attention.key_length_mla", static_cast<std::uint32_t>(nope + rope));
    w.u32(p + "attention.value_length_mla", static_cast<std::uint32_t>(v_mla));
    w.u32(p + "attention.q_lora_rank", static_cast<std::uint32_t>(q_lora));
    w.u32(p + "attention.kv_lora_rank", static_cast<std::uint32_t>(kv_lora));
    w.u32(p + "rope.dimension_count", static_cast<std::uint32_t>(rope));
    // Both counts are matched by tensors below: layer 0 is the dense one, and each later layer has
    // one shared expert of width `expert_ff`.
    w.u32(p + "leading_dense_block_count", 1).u32(p + "expert_shared_count", 1);
  } else {
    w.u32(p + "attention.key_length", static_cast<std::uint32_t>(m.head_dim));
    w.u32(p + "attention.value_length", static_cast<std::uint32_t>(m.head_dim));
    w.u32(p + "rope.dimension_count", static_cast<std::uint32_t>(m.head_dim));
  }
  if (m.sliding_window) w.u32(p + "attention.sliding_window", *m.sliding_window);
  if (m.window_pattern) w.u32(p + "attention.sliding_window_pattern", *m.window_pattern);
  if (m.experts) {
    w.u32(p + "expert_count", static_cast<std::uint32_t>(m.experts));
    w.u32(p + "expert_used_count", static_cast<std::uint32_t>(m.experts_used));
    w.u32(p + "expert_feed_forward_length", static_cast<std::uint32_t>(m.expert_ff));
  }

  // A byte-level sentencepiece vocabulary: any text tokenizes.
  std::vector<std::string> tokens = {"<unk>", "<s>", "</s>"};
  // Token types as llama.cpp numbers them: 2 unknown, 3 control, and below 6 for a byte and 1 for
  // a normal piece.
  std::vector<std::int32_t> types = {2, 3, 3};
  for (int b = 0; b < 256; ++b) {
    // A name such as <0x0A> takes six characters and the ending zero, so eight are enough.
    char name[8];
    std::snprintf(name, sizeof name, "<0x%02X>", b);
    tokens.push_back(name);
    types.push_back(6);
  }
  // Starts at 259, after the control and byte tokens. The number at the end keeps pieces distinct
  // although the letters repeat: 259 % 26 is 25, so the first is z259 after the word mark, and the
  // next is a260.
  for (std::uint64_t i = tokens.size(); i < kTinyVocab; ++i) {
    tokens.push_back("\xe2\x96\x81" + std::string(1, static_cast<char>('a' + i % 26)) +
                     std::to_string(i));
    types.push_back(1);
  }
  std::vector<float> scores(tokens.size());
  // One score per token, falling with the id, so no two are equal and an earlier piece ranks above
  // a later one.
  for (std::size_t i = 0; i < scores.size(); ++i) scores[i] = -static_cast<float>(i);
  w.str("tokenizer.ggml.model", "llama").strs("tokenizer.ggml.tokens", tokens);
  w.f32s("tokenizer.ggml.scores", scores).i32s("tokenizer.ggml.token_type", types);
  // These ids are positions in `tokens`, so the first three entries must keep their order.
  w.u32("tokenizer.ggml.bos_token_id", 1).u32("tokenizer.ggml.eos_token_id", 2);
  w.u32("tokenizer.ggml.unknown_token_id", 0);

  // Values lie between 0.95 and 1.05, so a norm scales its input by nearly one and activations do
  // not grow or vanish.
  auto norm = [&](const std::string& name, std::uint64_t n) {
    w.tensor(name, {n}, kF32, tiny_data(rng, kF32, n, 0.05f, 1.0f));
  };
  auto bias = [&](const std::string& name, std::vector<std::uint64_t> dims) {
    std::uint64_t n = 1;
    for (auto d : dims) n *= d;
    w.tensor(name, dims, kF32, tiny_data(rng, kF32, n, 0.01f));
  };
  // The only helper that follows `m.weights`. The first dimension is the row length and must be a
  // multiple of 32 for the quantized types; the shortest row used here is `nope`, exactly 32.
  auto matrix = [&](const std::string& name, std::vector<std::uint64_t> dims) {
    std::uint64_t n = 1;
    for (auto d : dims) n *= d;
    w.tensor(name, dims, m.weights, tiny_data(rng, m.weights, n, 0.05f));
  };

  // With the default shape this is 2 * 64 = 128 and 1 * 64 = 64. `q` may differ from `embd`, since
  // attn_output maps back from it.
  const std::uint64_t q = m.heads * m.head_dim, kv = m.kv_heads * m.head_dim;
  const bool gemma = m.arch == "gemma2" || m.arch == "gemma3";
  const bool qk_norm = m.arch == "gemma3" || m.arch == "qwen3moe";
  matrix("token_embd.weight", {m.embd, kTinyVocab});
  norm("output_norm.weight", m.embd);
  // Without this tensor llama.cpp uses the token embedding as the output matrix, as Gemma models
  // do.
  if (!gemma) matrix("output.weight", {m.embd, kTinyVocab});
  for (std::uint32_t l = 0; l < m.layers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    norm(b + "attn_norm.weight", m.embd);
    if (latent) {
      norm(b + "attn_q_a_norm.weight", q_lora);
      norm(b + "attn_kv_a_norm.weight", kv_lora);
      matrix(b + "attn_q_a.weight", {m.embd, q_lora});
      matrix(b + "attn_q_b.weight", {q_lora, m.heads * (nope + rope)});
      // One projection yields the compressed part and the rotary part of the key together, 96 + 32
      // = 128 values.
      matrix(b + "attn_kv_a_mqa.weight", {m.embd, kv_lora + rope});
      // The key matrix has the compressed size second, the value matrix below has it first;
      // swapping either gives a shape the loader rejects.
      matrix(b + "attn_k_b.weight", {nope, kv_lora, m.heads});
      matrix(b + "attn_v_b.weight", {kv_lora, v_mla, m.heads});
      matrix(b + "attn_output.weight", {m.heads * v_mla, m.embd});
    } else {
      matrix(b + "attn_q.weight", {m.embd, q});
      matrix(b + "attn_k.weight", {m.embd, kv});
      matrix(b + "attn_v.weight", {m.embd, kv});
      if (m.arch == "qwen2") {
        bias(b + "attn_q.bias", {q});
        bias(b + "attn_k.bias", {kv});
        bias(b + "attn_v.bias", {kv});
      }
      matrix(b + "attn_output.weight", {q, m.embd});
    }
    if (qk_norm) {
      // As long as one head, not as `q`, because the norm is applied to each head separately.
      norm(b + "attn_q_norm.weight", m.head_dim);
      norm(b + "attn_k_norm.weight", m.head_dim);
    }
    if (gemma || m.arch == "gpt-oss") norm(b + "post_attention_norm.weight", m.embd);
    if (m.arch == "gpt-oss") {
      // One value per head; the name ends in weight, but it stays F32 like the biases.
      bias(b + "attn_sinks.weight", {m.heads});
      bias(b + "attn_output.bias", {m.embd});
    } else {
      norm(b + "ffn_norm.weight", m.embd);
    }
    // With deepseek2's three layers, layer 0 is dense and layers 1 and 2 have experts.
    const bool dense = !m.experts || (latent && l == 0);
    if (dense) {
      matrix(b + "ffn_gate.weight", {m.embd, m.ff});
      matrix(b + "ffn_up.weight", {m.embd, m.ff});
      matrix(b + "ffn_down.weight", {m.ff, m.embd});
    } else {
      // The router stays F32, as converters keep it.
      w.tensor(b + "ffn_gate_inp.weight", {m.embd, m.experts}, kF32,
               tiny_data(rng, kF32, m.embd * m.experts, 0.05f));
      // All experts of a layer share one tensor, with the expert as the last dimension.
      matrix(b + "ffn_gate_exps.weight", {m.embd, m.expert_ff, m.experts});
      matrix(b + "ffn_up_exps.weight", {m.embd, m.expert_ff, m.experts});
      matrix(b + "ffn_down_exps.weight", {m.expert_ff, m.embd, m.experts});
      if (m.arch == "gpt-oss") {
        // Each bias has the output width of its matrix: one per expert for the router, `expert_ff`
        // for gate and up, `embd` for down.
        bias(b + "ffn_gate_inp.bias", {m.experts});
        bias(b + "ffn_gate_exps.bias", {m.expert_ff, m.experts});
        bias(b + "ffn_up_exps.bias", {m.expert_ff, m.experts});
        bias(b + "ffn_down_exps.bias", {m.embd, m.experts});
      }
      if (latent) {
        matrix(b + "ffn_gate_shexp.weight", {m.embd, m.expert_ff});
        matrix(b + "ffn_up_shexp.weight", {m.embd, m.expert_ff});
        matrix(b + "ffn_down_shexp.weight", {m.expert_ff, m.embd});
      }
    }
    if (gemma) norm(b + "post_ffw_norm.weight", m.embd);
  }
  return w;
}

}  // namespace vantor::testkit
