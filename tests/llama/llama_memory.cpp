// Used only by tests: loads a GGUF file into the real llama.cpp on the CPU,
// creates a context the way the command line asks, and prints as one JSON
// object what the library itself says it allocated, in bytes: the weights,
// the context's buffers (key-value cache and rotation matrices), the
// compute buffer, and the key, value and rotation sizes its load log gives
// in MiB with two decimals (a cross-check on the library's split).
//
//   llama-memory MODEL --ctx N [--cache f16|q8_0|q4_0] [--slots N] [--kv-unified]
//                [--swa-full] [--no-flash-attn] [--ubatch N]
#include <llama-ext.h>
#include <llama.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct LogSums {
  double k_mib = 0, v_mib = 0, rotation_mib = 0;
  unsigned caches = 0;
  std::string text;  // the whole log, shown when loading fails
};

// Adds up the sizes in the cache's log lines; a model with a windowed cache
// logs two caches.
void on_log(ggml_log_level, const char* line, void* data) {
  auto& sums = *static_cast<LogSums*>(data);
  sums.text += line;
  const char* k = std::strstr(line, ", K (");
  const char* v = std::strstr(line, ", V (");
  if (std::strstr(line, "llama_kv_cache: size =") && k && v) {
    sums.k_mib += std::atof(std::strstr(k, "): ") + 3);
    sums.v_mib += std::atof(std::strstr(v, "): ") + 3);
    ++sums.caches;
  }
  if (const char* r = std::strstr(line, "rotation buffer size ="))
    sums.rotation_mib += std::atof(r + 22);
}

ggml_type cache_type(const std::string& name) {
  if (name == "q8_0") return GGML_TYPE_Q8_0;
  if (name == "q4_0") return GGML_TYPE_Q4_0;
  return GGML_TYPE_F16;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: llama-memory MODEL --ctx N [options]\n");
    return 2;
  }
  const std::string model_path = argv[1];
  llama_context_params cp = llama_context_default_params();
  cp.n_ctx = 4096;
  cp.n_batch = 2048;
  cp.n_ubatch = 512;
  cp.n_seq_max = 4;  // llama-server's own default: 4 slots sharing one cache
  cp.kv_unified = true;
  cp.swa_full = false;  // the library defaults to true; llama-server and the other tools to false
  cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_AUTO;
  cp.n_threads = cp.n_threads_batch = 1;
  bool slots_given = false, unified_given = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--ctx")
      cp.n_ctx = static_cast<uint32_t>(std::stoul(value()));
    else if (a == "--cache")
      cp.type_k = cp.type_v = cache_type(value());
    else if (a == "--slots") {
      cp.n_seq_max = static_cast<uint32_t>(std::stoul(value()));
      slots_given = true;
    } else if (a == "--kv-unified")
      unified_given = true;
    else if (a == "--swa-full")
      cp.swa_full = true;
    else if (a == "--no-flash-attn")
      cp.flash_attn_type = LLAMA_FLASH_ATTN_TYPE_DISABLED;
    else if (a == "--ubatch")
      cp.n_ubatch = static_cast<uint32_t>(std::stoul(value()));
    else {
      std::fprintf(stderr, "llama-memory: unknown argument %s\n", a.c_str());
      return 2;
    }
  }
  // As llama-server: an explicit slot count gives each slot its own cache.
  if (slots_given) cp.kv_unified = unified_given;

  LogSums sums;
  llama_log_set(on_log, &sums);
  llama_backend_init();
  llama_model_params mp = llama_model_default_params();
  mp.n_gpu_layers = 0;
  llama_model* model = llama_model_load_from_file(model_path.c_str(), mp);
  if (!model) {
    std::fprintf(stderr, "%s\nllama-memory: cannot load %s\n", sums.text.c_str(),
                 model_path.c_str());
    return 1;
  }
  llama_context* ctx = llama_init_from_model(model, cp);
  if (getenv("LLAMA_MEMORY_LOG")) std::fputs(sums.text.c_str(), stderr);
  if (!ctx) {
    std::fprintf(stderr, "%s\nllama-memory: cannot create the context\n", sums.text.c_str());
    llama_model_free(model);
    return 1;
  }
  size_t weights = 0, context = 0, compute = 0;
  for (const auto& [buft, mb] : llama_get_memory_breakdown(ctx)) {
    weights += mb.model;
    context += mb.context;
    compute += mb.compute;
  }
  std::printf(
      "{\"weights\": %zu, \"context\": %zu, \"compute\": %zu, \"n_ctx\": %u, \"caches\": %u, "
      "\"k_mib\": %.2f, \"v_mib\": %.2f, \"rotation_mib\": %.2f}\n",
      weights, context, compute, llama_n_ctx(ctx), sums.caches, sums.k_mib, sums.v_mib,
      sums.rotation_mib);
  llama_free(ctx);
  llama_model_free(model);
  llama_backend_free();
  return 0;
}
