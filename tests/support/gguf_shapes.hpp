#pragma once
// Used only by tests and benchmarks: GGUF headers shaped like real models,
// from the published configurations of those models (layers, hidden size,
// feed-forward size, heads, key/value heads, head size, vocabulary, trained
// context, experts, sliding window), with the tensor names and a typical
// Q4_K_M mix of types (norms and router in F32, the value projection,
// feed-forward down projection and output in Q6_K, the rest Q4_K). Written
// sparse: the header is real, the data a hole of the right size.

#include <cstdint>
#include <optional>
#include <string>

#include "gguf_writer.hpp"

namespace vantor::testkit {

struct ShapeSpec {
  std::string arch = "llama";
  std::string name;
  std::uint32_t layers = 0;
  std::uint64_t embd = 0;
  std::uint64_t ff = 0;
  std::uint64_t heads = 0;
  std::uint64_t kv_heads = 0;
  std::uint64_t head_dim = 0;
  std::uint64_t vocab = 0;
  std::uint32_t context = 0;
  bool tied = false;         // the output reuses the token embedding
  bool qkv_bias = false;     // biases on the query, key and value projections
  bool gemma_norms = false;  // norms after attention and after the feed-forward too
  bool rope_freqs = false;   // Llama 3.1's 64 rope scaling factors
  std::uint32_t experts = 0;
  std::uint32_t experts_used = 0;
  std::optional<std::uint32_t> sliding_window;
  bool head_sizes = false;       // state key_length and value_length
  std::uint32_t file_type = 15;  // Q4_K_M
  // A tokenizer of this many tokens and merges (0: none). Only its size matters.
  std::uint64_t tokenizer_tokens = 0;
  std::uint64_t tokenizer_merges = 0;
};

// Meta Llama 3.1 8B: 32 layers, hidden 4096, feed-forward 14336, 32 heads, 8
// key/value heads of 128, vocabulary 128256, 131072 tokens.
inline ShapeSpec llama31_8b() {
  return {.name = "Llama 3.1 8B Instruct",
          .layers = 32,
          .embd = 4096,
          .ff = 14336,
          .heads = 32,
          .kv_heads = 8,
          .head_dim = 128,
          .vocab = 128256,
          .context = 131072,
          .rope_freqs = true};
}

// Meta Llama 3.1 70B: 80 layers, hidden 8192, feed-forward 28672, 64 heads, 8
// key/value heads of 128.
inline ShapeSpec llama31_70b() {
  return {.name = "Llama 3.1 70B Instruct",
          .layers = 80,
          .embd = 8192,
          .ff = 28672,
          .heads = 64,
          .kv_heads = 8,
          .head_dim = 128,
          .vocab = 128256,
          .context = 131072,
          .rope_freqs = true};
}

// Qwen2.5 7B: 28 layers, hidden 3584, feed-forward 18944, 28 heads, 4
// key/value heads of 128, vocabulary 152064, biases on q/k/v, 32768 tokens.
inline ShapeSpec qwen25_7b() {
  return {.arch = "qwen2",
          .name = "Qwen2.5 7B Instruct",
          .layers = 28,
          .embd = 3584,
          .ff = 18944,
          .heads = 28,
          .kv_heads = 4,
          .head_dim = 128,
          .vocab = 152064,
          .context = 32768,
          .qkv_bias = true};
}

// Gemma 2 9B: 42 layers, hidden 3584, feed-forward 14336, 16 heads, 8
// key/value heads of 256, vocabulary 256000 tied to the output, 8192 tokens,
// every other layer attending to a 4096-token window.
inline ShapeSpec gemma2_9b() {
  return {.arch = "gemma2",
          .name = "Gemma 2 9b It",
          .layers = 42,
          .embd = 3584,
          .ff = 14336,
          .heads = 16,
          .kv_heads = 8,
          .head_dim = 256,
          .vocab = 256000,
          .context = 8192,
          .tied = true,
          .gemma_norms = true,
          .sliding_window = 4096,
          .head_sizes = true};
}

// Mixtral 8x7B: 32 layers, hidden 4096, 8 experts of feed-forward 14336 with
// 2 used per token, 32 heads, 8 key/value heads of 128, vocabulary 32000.
inline ShapeSpec mixtral_8x7b() {
  return {.name = "Mixtral 8x7B Instruct v0.1",
          .layers = 32,
          .embd = 4096,
          .ff = 14336,
          .heads = 32,
          .kv_heads = 8,
          .head_dim = 128,
          .vocab = 32000,
          .context = 32768,
          .experts = 8,
          .experts_used = 2};
}

inline GgufWriter shape_writer(const ShapeSpec& s) {
  GgufWriter w;
  const std::string p = s.arch + ".";
  w.str("general.architecture", s.arch).str("general.name", s.name);
  w.u32("general.file_type", s.file_type);
  w.u32(p + "block_count", s.layers).u32(p + "context_length", s.context);
  w.u32(p + "embedding_length", static_cast<std::uint32_t>(s.embd));
  w.u32(p + "feed_forward_length", static_cast<std::uint32_t>(s.ff));
  w.u32(p + "attention.head_count", static_cast<std::uint32_t>(s.heads));
  w.u32(p + "attention.head_count_kv", static_cast<std::uint32_t>(s.kv_heads));
  w.u32(p + "rope.dimension_count", static_cast<std::uint32_t>(s.head_dim));
  if (s.head_sizes) {
    w.u32(p + "attention.key_length", static_cast<std::uint32_t>(s.head_dim));
    w.u32(p + "attention.value_length", static_cast<std::uint32_t>(s.head_dim));
  }
  if (s.sliding_window) w.u32(p + "attention.sliding_window", *s.sliding_window);
  if (s.experts) w.u32(p + "expert_count", s.experts).u32(p + "expert_used_count", s.experts_used);
  if (s.tokenizer_tokens) {
    w.str("tokenizer.ggml.model", "gpt2");
    std::vector<std::string> tokens(s.tokenizer_tokens);
    for (std::uint64_t i = 0; i < tokens.size(); ++i) tokens[i] = "t" + std::to_string(i * 7919);
    w.strs("tokenizer.ggml.tokens", tokens);
    w.i32s("tokenizer.ggml.token_type", std::vector<std::int32_t>(tokens.size(), 1));
    std::vector<std::string> merges(s.tokenizer_merges);
    for (std::uint64_t i = 0; i < merges.size(); ++i) merges[i] = "m" + std::to_string(i) + " x";
    w.strs("tokenizer.ggml.merges", merges);
  }

  const std::uint64_t q = s.heads * s.head_dim, kv = s.kv_heads * s.head_dim;
  w.tensor("token_embd.weight", {s.embd, s.vocab}, kQ4_K);
  if (s.rope_freqs) w.tensor("rope_freqs.weight", {s.head_dim / 2}, kF32);
  for (std::uint32_t l = 0; l < s.layers; ++l) {
    const std::string b = "blk." + std::to_string(l) + ".";
    w.tensor(b + "attn_norm.weight", {s.embd}, kF32);
    w.tensor(b + "attn_q.weight", {s.embd, q}, kQ4_K);
    w.tensor(b + "attn_k.weight", {s.embd, kv}, kQ4_K);
    w.tensor(b + "attn_v.weight", {s.embd, kv}, kQ6_K);
    if (s.qkv_bias) {
      w.tensor(b + "attn_q.bias", {q}, kF32);
      w.tensor(b + "attn_k.bias", {kv}, kF32);
      w.tensor(b + "attn_v.bias", {kv}, kF32);
    }
    w.tensor(b + "attn_output.weight", {q, s.embd}, kQ4_K);
    if (s.gemma_norms) w.tensor(b + "post_attention_norm.weight", {s.embd}, kF32);
    w.tensor(b + "ffn_norm.weight", {s.embd}, kF32);
    if (s.experts) {
      w.tensor(b + "ffn_gate_inp.weight", {s.embd, s.experts}, kF32);
      w.tensor(b + "ffn_gate_exps.weight", {s.embd, s.ff, s.experts}, kQ4_K);
      w.tensor(b + "ffn_up_exps.weight", {s.embd, s.ff, s.experts}, kQ4_K);
      w.tensor(b + "ffn_down_exps.weight", {s.ff, s.embd, s.experts}, kQ6_K);
    } else {
      w.tensor(b + "ffn_gate.weight", {s.embd, s.ff}, kQ4_K);
      w.tensor(b + "ffn_up.weight", {s.embd, s.ff}, kQ4_K);
      w.tensor(b + "ffn_down.weight", {s.ff, s.embd}, kQ6_K);
    }
    if (s.gemma_norms) w.tensor(b + "post_ffw_norm.weight", {s.embd}, kF32);
  }
  w.tensor("output_norm.weight", {s.embd}, kF32);
  if (!s.tied) w.tensor("output.weight", {s.embd, s.vocab}, kQ6_K);
  return w;
}

}  // namespace vantor::testkit
