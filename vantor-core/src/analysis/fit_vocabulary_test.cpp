/*
 * Checks the two rules that derive a model's use case and runtime, with tables whose rows often
 * satisfy more than one condition, so that the order of the checks is tested along with the
 * matches.
 */
#include "analysis/fit_vocabulary.hpp"

#include <gtest/gtest.h>

#include "fit_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

// The Coder row also mentions chat and instructions, and one DeepSeek-R1 row also mentions vision;
// both must stop at the earlier rule. Mixed case such as "EMBEDDING" shows that the texts are
// lowered before matching.
TEST(ClassifyUseCase, FirstMatchingRuleWins) {
  struct Case {
    const char* name;
    const char* use_case;
    UseCase expected;
  };
  const Case cases[] = {
      {"BAAI/bge-large-en-v1.5", "General purpose", UseCase::Embedding},
      {"nomic-ai/nomic-embed-text-v1.5", "Text search", UseCase::Embedding},
      {"org/plain", "Sentence EMBEDDING model", UseCase::Embedding},
      {"Qwen/Qwen2.5-Coder-7B-Instruct", "Instruction following, chat", UseCase::Coding},
      {"org/plain", "Code generation and completion", UseCase::Coding},
      {"deepseek-ai/DeepSeek-R1-Distill-Qwen-7B", "Vision and text", UseCase::Multimodal},
      {"org/plain", "Multimodal chat", UseCase::Multimodal},
      {"deepseek-ai/DeepSeek-R1-Distill-Qwen-7B", "General purpose", UseCase::Reasoning},
      {"org/plain", "Chain-of-Thought answers", UseCase::Reasoning},
      {"org/plain", "Advanced reasoning", UseCase::Reasoning},
      {"org/plain", "Instruction following", UseCase::Chat},
      {"org/plain", "General purpose text generation", UseCase::General},
  };
  for (const Case& c : cases) {
    // The size plays no part in classification; only the name and use case vary.
    CatalogModel m = dense_model(c.name, 7.0);
    m.use_case = c.use_case;
    EXPECT_EQ(classify_use_case(m), c.expected) << c.name << " / " << c.use_case;
  }
}

TEST(RuntimeFor, PrequantizedThenAppleThenLlamaCpp) {
  CatalogModel gguf = dense_model("org/gguf", 7.0);
  CatalogModel awq = gguf;
  awq.format = ModelFormat::Awq;
  CatalogModel gptq = gguf;
  gptq.format = ModelFormat::Gptq;
  // Shares the Metal backend with the Apple machine but not its unified memory, so it fails if the
  // runtime rule looks at the backend alone.
  SystemProfile metal_discrete = gpu_machine("AMD Radeon Pro", 8.0, 1, GpuBackend::Metal);
  struct Case {
    const char* label;
    // Refers to the locals above, which outlive the table.
    const CatalogModel& model;
    SystemProfile system;
    InferenceRuntime expected;
  };
  // The awq row on Apple matches both the vLLM and the MLX condition and proves that the format is
  // checked first.
  const Case cases[] = {
      {"awq on Apple", awq, apple_machine(), InferenceRuntime::Vllm},
      {"gptq on CUDA", gptq, gpu_machine("RTX 4090", 24.0), InferenceRuntime::Vllm},
      {"gguf on Apple", gguf, apple_machine(), InferenceRuntime::Mlx},
      {"gguf on Metal without unified memory", gguf, metal_discrete, InferenceRuntime::LlamaCpp},
      {"gguf on CUDA", gguf, gpu_machine("RTX 4090", 24.0), InferenceRuntime::LlamaCpp},
      {"gguf on CPU", gguf, cpu_machine(), InferenceRuntime::LlamaCpp},
  };
  for (const Case& c : cases) EXPECT_EQ(runtime_for(c.model, c.system), c.expected) << c.label;
}

}  // namespace
}  // namespace vantor
