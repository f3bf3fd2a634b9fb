// inspect held to the real llama.cpp: each tiny model is loaded by the
// library at a context and cache type, and what the library says it
// allocated (llama-memory prints its memory breakdown) must equal what
// `inspect --json` says, to the byte for the weights and the cache, within a
// tenth for the compute buffer. The load log's MiB for keys, values and
// rotation matrices check the split of the cache.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e_support.hpp"
#include "tiny_models.hpp"

namespace {

using Args = std::vector<std::string>;
using vantor::testkit::TinyModel;

struct Case {
  TinyModel model;
  std::uint32_t context = 0;  // 0: the trained one
  std::string cache = "f16";
  Args runtime;  // options both programs take alike
  std::string label;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

nlohmann::json json_of(const e2e::RunResult& r, const std::string& who) {
  EXPECT_EQ(r.status, 0) << who << ": "
                         << r.err.substr(r.err.size() > 4000 ? r.err.size() - 4000 : 0);
  if (!nlohmann::json::accept(r.out)) {
    ADD_FAILURE() << who << " printed: " << r.out.substr(0, 300);
    return nlohmann::json::object();
  }
  return nlohmann::json::parse(r.out);
}

double mib(const nlohmann::json& bytes) { return bytes.get<double>() / (1024.0 * 1024.0); }

class AgainstLlamaCpp : public ::testing::TestWithParam<Case> {};

TEST_P(AgainstLlamaCpp, SameAllocation) {
  const Case& c = GetParam();
  e2e::TempDir dir;
  const std::string file = dir.path + "/" + c.model.arch + ".gguf";
  vantor::testkit::tiny_model_writer(c.model).write(file);
  const std::uint32_t context = c.context ? c.context : c.model.context;

  Args probe = {file, "--ctx", std::to_string(context), "--cache", c.cache};
  probe.insert(probe.end(), c.runtime.begin(), c.runtime.end());
  const auto llama = json_of(e2e::run_program(VANTOR_LLAMA_MEMORY, probe), "llama-memory");
  Args inspect = {"--memory",     "16G",   "inspect", file, "--context", std::to_string(context),
                  "--cache-type", c.cache, "--json"};
  inspect.insert(inspect.end(), c.runtime.begin(), c.runtime.end());
  e2e::RunOptions opts;
  const auto doc = json_of(e2e::run_vantor(inspect, opts), "inspect");
  if (llama.empty() || doc.empty()) return;

  EXPECT_EQ(doc["weights_bytes"], llama["weights"]);
  EXPECT_EQ(doc["kv_cache_bytes"], llama["context"]);
  EXPECT_EQ(doc["kv_cache"]["cells"], llama["n_ctx"]);
  // The log rounds each cache's line to hundredths of a MiB.
  const double rounding = 0.0051 * std::max(1, llama["caches"].get<int>());
  EXPECT_NEAR(mib(doc["kv_cache"]["k_bytes"]), llama["k_mib"].get<double>(), rounding);
  EXPECT_NEAR(mib(doc["kv_cache"]["v_bytes"]), llama["v_mib"].get<double>(), rounding);
  EXPECT_NEAR(mib(doc["kv_cache"]["rotation_bytes"]), llama["rotation_mib"].get<double>(),
              rounding);
  const double ratio = doc["compute_buffer_bytes"].get<double>() / llama["compute"].get<double>();
  EXPECT_GE(ratio, 0.9) << doc["compute_buffer_bytes"] << " vs " << llama["compute"];
  EXPECT_LE(ratio, 1.1) << doc["compute_buffer_bytes"] << " vs " << llama["compute"];
  std::printf("| %s | %u | %s | %s | %s | %.3f |\n", c.model.arch.c_str(), context, c.cache.c_str(),
              llama.dump().c_str(), doc["kv_cache"].dump().c_str(), ratio);
}

std::vector<Case> architectures_by_context_and_cache() {
  std::vector<Case> cases;
  const std::vector<TinyModel> models = {
      vantor::testkit::tiny_llama(),    vantor::testkit::tiny_qwen2(),
      vantor::testkit::tiny_gemma2(),   vantor::testkit::tiny_gemma3(),
      vantor::testkit::tiny_qwen3moe(), vantor::testkit::tiny_gpt_oss(),
      vantor::testkit::tiny_deepseek2()};
  for (const auto& m : models)
    for (std::uint32_t context : {512u, 1000u, 4096u, 0u})
      for (const char* cache : {"f16", "q8_0"}) {
        std::string arch = m.arch;
        for (char& ch : arch)
          if (ch == '-') ch = '_';
        cases.push_back(
            {m,
             context,
             cache,
             {},
             arch + "_" + (context ? std::to_string(context) : "trained") + "_" + cache});
      }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Architectures, AgainstLlamaCpp,
                         ::testing::ValuesIn(architectures_by_context_and_cache()),
                         [](const auto& info) { return info.param.label; });

// How the runtime is started, and weights of other types: one slot, a cache
// per slot (the context split and each part rounded up), a shared cache of
// two, the whole context for windowed layers, no flash attention (values as
// wide as the widest layer's), and Q8_0 / Q4_0 weights.
std::vector<Case> runtime_options() {
  using namespace vantor::testkit;
  TinyModel q8 = tiny_llama(), q4 = tiny_llama();
  q8.weights = kQ8_0;
  q8.file_type = 7;
  q4.weights = kQ4_0;
  q4.file_type = 2;
  return {
      {tiny_gemma3(), 4096, "f16", {"--slots", "1"}, "gemma3_one_slot"},
      {tiny_gemma3(), 3000, "q8_0", {"--slots", "3"}, "gemma3_cache_per_slot"},
      {tiny_gpt_oss(), 1000, "f16", {"--slots", "2", "--kv-unified"}, "gpt_oss_two_shared"},
      {tiny_gemma2(), 4096, "q8_0", {"--swa-full"}, "gemma2_swa_full"},
      {tiny_gemma2(), 1000, "f16", {"--no-flash-attn"}, "gemma2_no_flash_attn"},
      {tiny_deepseek2(),
       700,
       "f16",
       {"--no-flash-attn", "--slots", "1"},
       "deepseek2_no_flash_attn"},
      {q8, 1000, "q8_0", {}, "llama_q8_0_weights"},
      {q4, 4096, "f16", {}, "llama_q4_0_weights"},
  };
}

INSTANTIATE_TEST_SUITE_P(Runtime, AgainstLlamaCpp, ::testing::ValuesIn(runtime_options()),
                         [](const auto& info) { return info.param.label; });

}  // namespace
