// Writes a llama-architecture GGUF with random weights that the real
// llama.cpp loads and runs (tests/support/tiny_models.hpp), of the size asked
// for, for split_loopback.py:
//   tiny_model FILE LAYERS EMBEDDING FEED_FORWARD HEADS
// 128-wide heads, one key/value head, Q8_0 weights, 2048 tokens of context.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tiny_models.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: tiny_model FILE LAYERS EMBEDDING FEED_FORWARD HEADS\n");
    return 2;
  }
  vantor::testkit::TinyModel m{.arch = "llama",
                               .layers = static_cast<std::uint32_t>(std::stoul(argv[2])),
                               .embd = std::stoull(argv[3]),
                               .ff = std::stoull(argv[4]),
                               .heads = std::stoull(argv[5]),
                               .kv_heads = 1,
                               .head_dim = 128,
                               .context = 2048,
                               .weights = vantor::testkit::kQ8_0,
                               .file_type = 7};
  vantor::testkit::tiny_model_writer(m).write(argv[1]);
  return 0;
}
