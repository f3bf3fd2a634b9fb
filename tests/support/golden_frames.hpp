#pragma once
// Used only by tests: golden frames, and the fixed catalog and machine the
// frames are drawn for. A frame is compared as text with a file under
// tests/fixtures/tui/; with VANTOR_UPDATE_GOLDEN=1 in the environment the file
// is rewritten from the frame instead, so a reviewer sees the change as a diff
// of screens.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tui_fixtures.hpp"
#include "tui_ui/cell_buffer.hpp"
#include "tui_ui/frame.hpp"
#include "tui_ui/main_screen.hpp"

namespace vantor {

// Colours in failure messages: "#rrggbb" or the colour's name.
inline void PrintTo(const UiColor& c, std::ostream* os) {
  static constexpr const char* kNames[] = {
      "Reset",       "Black",     "Red",          "Green",     "Yellow",   "Blue",
      "Magenta",     "Cyan",      "Gray",         "DarkGray",  "LightRed", "LightGreen",
      "LightYellow", "LightBlue", "LightMagenta", "LightCyan", "White"};
  if (!c.is_rgb) {
    *os << kNames[static_cast<int>(c.named)];
    return;
  }
  char hex[8];
  std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
  *os << hex;
}

}  // namespace vantor

namespace vantor::testkit {

inline std::string golden_path(const std::string& name) {
  const char* dir = std::getenv("VANTOR_FIXTURES");
  return std::string(dir != nullptr ? dir : "tests/fixtures") + "/tui/" + name + ".txt";
}

inline bool updating_golden() {
  const char* v = std::getenv("VANTOR_UPDATE_GOLDEN");
  return v != nullptr && std::string(v) == "1";
}

// Compares the frame with the golden file `name`, line by line; the first
// differing line is reported with both versions.
inline void expect_golden(const std::string& name, const CellBuffer& frame) {
  const std::string text = buffer_to_text(frame) + "\n";
  const std::string path = golden_path(name);
  if (updating_golden()) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in.good()) << "missing golden file " << path
                         << " (run the test with VANTOR_UPDATE_GOLDEN=1 to create it)";
  std::stringstream want;
  want << in.rdbuf();
  if (want.str() == text) return;

  std::istringstream a(want.str());
  std::istringstream b(text);
  std::string wl;
  std::string gl;
  for (int line = 1;; ++line) {
    bool more_a = static_cast<bool>(std::getline(a, wl));
    bool more_b = static_cast<bool>(std::getline(b, gl));
    if (!more_a && !more_b) break;
    if (more_a && more_b && wl == gl) continue;
    ADD_FAILURE() << "frame differs from " << path << " at line " << line << "\n  want: |"
                  << (more_a ? wl : "<end>") << "|\n   got: |" << (more_b ? gl : "<end>") << "|\n"
                  << "whole frame:\n"
                  << text;
    return;
  }
  ADD_FAILURE() << "frame differs from " << path;
}

// A model record written out field by field.
struct ModelSpec {
  const char* name;
  const char* provider;
  const char* size;  // parameter count text
  double params_b;
  std::uint32_t context;
  const char* use_case;
  std::optional<std::string> date;
  std::vector<GgufSource> sources;
  std::vector<Capability> capabilities;
};

inline CatalogModel model_from(const ModelSpec& s) {
  CatalogModel m = dense_model(s.name, s.params_b, "Q4_K_M", s.context);
  m.provider = s.provider;
  m.parameter_count = s.size;
  m.use_case = s.use_case;
  m.release_date = s.date;
  m.gguf_sources = s.sources;
  m.capabilities = s.capabilities;
  return m;
}

// Eleven models the screens are drawn for: every fit level and run mode, a
// mixture-of-experts model with GGUF sources, dates and contexts of each kind,
// and an MLX build that a CUDA machine hides.
inline std::vector<CatalogModel> ui_catalog() {
  std::vector<CatalogModel> c;
  c.push_back(model_from({"meta-llama/Llama-3.1-8B-Instruct",
                          "Meta",
                          "8.0B",
                          8.0,
                          131072,
                          "Instruction following, chat",
                          "2024-07-23",
                          {{"bartowski/Meta-Llama-3.1-8B-Instruct-GGUF", "bartowski"}},
                          {Capability::ToolUse}}));
  c.push_back(model_from({"Qwen/Qwen2.5-Coder-7B-Instruct",
                          "Alibaba",
                          "7.6B",
                          7.6,
                          32768,
                          "Code generation and completion",
                          "2024-09-19",
                          {},
                          {}}));
  c.push_back(model_from({"google/gemma-2-2b-it",
                          "Google",
                          "2.6B",
                          2.6,
                          8192,
                          "General purpose text generation",
                          "2024-07-31",
                          {},
                          {}}));
  c.push_back(model_from({"microsoft/Phi-3-mini-4k-instruct",
                          "Microsoft",
                          "3.8B",
                          3.8,
                          4096,
                          "Instruction following, chat",
                          std::nullopt,
                          {},
                          {}}));
  c.push_back(model_from({"deepseek-ai/DeepSeek-R1-Distill-Qwen-14B",
                          "DeepSeek",
                          "14.8B",
                          14.8,
                          131072,
                          "Reasoning, chain-of-thought",
                          "2025-01-20",
                          {},
                          {}}));
  c.push_back(model_from({"meta-llama/Llama-3.2-11B-Vision-Instruct",
                          "Meta",
                          "10.6B",
                          10.6,
                          131072,
                          "Multimodal, vision and text",
                          "2024-09-25",
                          {},
                          {Capability::Vision}}));
  c.push_back(model_from({"BAAI/bge-large-en-v1.5",
                          "BAAI",
                          "335M",
                          0.335,
                          512,
                          "Text embeddings for retrieval",
                          "2023-09",
                          {},
                          {}}));
  c.push_back(model_from({"Qwen/Qwen2.5-72B-Instruct",
                          "Alibaba",
                          "72.7B",
                          72.7,
                          32768,
                          "Instruction following, chat",
                          "2024-09-19",
                          {},
                          {}}));
  CatalogModel moe = moe_model();
  moe.provider = "Mistral AI";
  moe.parameter_count = "46.7B";
  moe.context_length = 32768;
  moe.release_date = "2023-12-11";
  moe.gguf_sources = {{"TheBloke/Mixtral-8x7B-Instruct-v0.1-GGUF", "TheBloke"},
                      {"bartowski/Mixtral-8x7B-Instruct-v0.1-GGUF", "bartowski"}};
  c.push_back(moe);
  c.push_back(model_from({"deepseek-ai/DeepSeek-V3",
                          "DeepSeek",
                          "671B",
                          671.0,
                          131072,
                          "General purpose text generation",
                          "2024-12-26",
                          {},
                          {}}));
  c.push_back(model_from({"mlx-community/Qwen2.5-7B-Instruct-mlx-4bit",
                          "Alibaba",
                          "7.6B",
                          7.6,
                          32768,
                          "Instruction following, chat",
                          "2024-09-19",
                          {},
                          {}}));
  // The catalog's Ollama tag, which the installed checks read.
  c.front().ollama_tag = "llama3.1:8b";
  return c;
}

// A 24 GB CUDA card, 64 GB of RAM, 16 cores.
inline SystemProfile ui_machine() {
  SystemProfile s = gpu_machine("NVIDIA GeForce RTX 4090", 24.0, 1, GpuBackend::Cuda, 64.0, 16);
  s.cpu_name = "AMD Ryzen 9 7950X";
  s.available_ram_gb = 58.3;
  return s;
}

// The state over ui_catalog() on ui_machine(), its first availability checks drained.
inline TuiApp make_ui_app(RuntimeStatus runtimes = no_runtimes()) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>(), std::move(runtimes), ui_catalog(),
                        ui_machine());
  settle(app);
  return app;
}

// The bands of a frame of `width` x `height`: the system bar grows on a
// narrow screen, and what lies below it moves down.
inline FrameBands bands_of(const TuiApp& app, int width, int height) {
  return frame_bands(Rect{0, 0, width, height},
                     system_bar_lines(app, theme_colors(app.theme), width - 2).size());
}

// The row showing the model called `name`; fails the test when it is not shown.
inline std::size_t row_of(const TuiApp& app, const std::string& name) {
  for (std::size_t row = 0; row < app.filtered.size(); ++row) {
    if (app.fits[app.filtered[row]].model->name == name) return row;
  }
  ADD_FAILURE() << name << " is not shown";
  return 0;
}

}  // namespace vantor::testkit
