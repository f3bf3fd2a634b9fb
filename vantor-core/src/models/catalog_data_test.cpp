// Checks over the whole embedded catalog: schema, derived fields, where the
// runtimes find models, and the published figures of well-known models.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "analysis/fit_vocabulary.hpp"
#include "models/catalog.hpp"
#include "providers/hub_gguf.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

const std::vector<CatalogModel>& catalog() {
  // The function-local static is filled on first use and shared by the tests, so the catalog is
  // parsed once per process and pointers from by_name stay valid.
  static const std::vector<CatalogModel> models = load_catalog().value();
  return models;
}

// The comparison is exact, including case; callers assert that the result is not null before using
// it.
const CatalogModel* by_name(std::string_view name) {
  for (const auto& m : catalog())
    if (m.name == name) return &m;
  return nullptr;
}

bool has_cap(const CatalogModel& m, Capability c) {
  for (auto x : m.capabilities)
    if (x == c) return true;
  return false;
}

// The records the build wrote are the document as the reader reads it, every
// field of every model (the reader's own checks are the ParseCatalog tests).
TEST(CatalogData, BuiltRecordsAreTheDocumentAsRead) {
  const auto read = parse_catalog(embedded_catalog_text());
  ASSERT_TRUE(read) << read.message();
  ASSERT_EQ(catalog().size(), read->size());
  for (std::size_t i = 0; i < read->size(); ++i)
    EXPECT_TRUE(catalog()[i] == (*read)[i]) << (*read)[i].name;
}

TEST(CatalogData, NamesAreUniqueHubIdsAndProvidersSpread) {
  // Demands exactly one slash, with a letter or digit at the start of both parts.
  const std::regex repo_id(R"(^[A-Za-z0-9][A-Za-z0-9._-]*/[A-Za-z0-9][A-Za-z0-9._-]*$)");
  std::set<std::string> names;
  std::set<std::string> providers;
  for (const auto& m : catalog()) {
    EXPECT_TRUE(std::regex_match(m.name, repo_id)) << m.name;
    // Names are lower-cased before insertion, so two ids that differ only in case count as
    // duplicates.
    EXPECT_TRUE(names.insert(to_lower(m.name)).second) << "duplicate " << m.name;
    EXPECT_FALSE(trim(m.provider).empty()) << m.name;
    providers.insert(m.provider);
    for (const auto& s : m.gguf_sources) {
      EXPECT_TRUE(std::regex_match(s.repo, repo_id)) << m.name << ": " << s.repo;
      // The provider must repeat the owner part of the repository id, letter case included.
      EXPECT_EQ(s.provider, s.repo.substr(0, s.repo.find('/'))) << m.name;
    }
  }
  // These are floors, not exact counts: adding entries keeps the test green, while losing many of
  // them fails it.
  EXPECT_GE(catalog().size(), 600u);
  EXPECT_GE(providers.size(), 142u);
}

// Floors on what users see: an undated entry shows no date and sorts last, a model
// without GGUF sources cannot be downloaded from the interface.
TEST(CatalogData, CoverageStaysAboveItsFloors) {
  std::size_t dated = 0, with_gguf = 0, moe = 0;
  for (const auto& m : catalog()) {
    if (m.release_date) ++dated;
    if (!m.gguf_sources.empty()) ++with_gguf;
    if (m.is_moe) ++moe;
  }
  // The floor is a share of the catalog, so it grows with it: 600 entries need at least 540 dated
  // ones. The next two floors are absolute counts.
  EXPECT_GE(static_cast<double>(dated), 0.90 * static_cast<double>(catalog().size()))
      << dated << " of " << catalog().size() << " entries dated";
  EXPECT_GE(with_gguf, 170u);
  EXPECT_GE(moe, 104u);
}

// Bytes per weight of each default quantization.
const std::map<std::string, double> kBytesPerWeight = {
    {"Q4_K_M", 0.5},    {"AWQ-4bit", 0.5},  {"GPTQ-Int4", 0.5}, {"mlx-4bit", 0.5},
    {"Q6_K", 0.75},     {"mlx-6bit", 0.75}, {"Q8_0", 1.0},      {"AWQ-8bit", 1.0},
    {"GPTQ-Int8", 1.0}, {"mlx-8bit", 1.0},  {"BF16", 2.0},      {"F16", 2.0},
};

// Rounded to one decimal; at an exact half (within float noise) either side is accepted.
void expect_rounded(double stored, double exact, const std::string& what) {
  // Working in tenths turns rounding to one decimal into rounding to an integer. An exact 1.27
  // gives 12.7, so only 1.3 passes; an exact 1.25 gives 12.5, so both 1.2 and 1.3 pass.
  double tenths = exact * 10.0;
  double lower = std::floor(tenths) / 10.0;
  double upper = std::ceil(tenths) / 10.0;
  double frac = tenths - std::floor(tenths);
  // Stored decimals and computed products are rarely equal bit for bit, so both comparisons allow
  // a small margin.
  bool ok = std::abs(frac - 0.5) < 1e-6
                ? (std::abs(stored - lower) < 1e-9 || std::abs(stored - upper) < 1e-9)
                : std::abs(stored - std::round(tenths) / 10.0) < 1e-9;
  EXPECT_TRUE(ok) << what << ": stored " << stored << ", rule gives " << exact;
}

TEST(CatalogData, MemoryFieldsFollowTheQuantizationRule) {
  for (const auto& m : catalog()) {
    auto b = kBytesPerWeight.find(m.quantization);
    // The assertions come before the dereferences below and end the test at the first entry that
    // lacks a figure. A quantization missing from the table stops here too, so a new one needs its
    // bytes per weight added first.
    ASSERT_NE(b, kBytesPerWeight.end()) << m.name << ": " << m.quantization;
    ASSERT_TRUE(m.parameters_raw.has_value()) << m.name;
    ASSERT_TRUE(m.min_vram_gb.has_value()) << m.name;
    // The divisor is 2^30, so sizes are in binary gigabytes. With 8.03e9 parameters at 0.5 bytes,
    // w is about 3.74, which gives 4.1 minimum VRAM, 4.5 minimum RAM and 7.5 recommended RAM.
    double w = static_cast<double>(*m.parameters_raw) * b->second / 1073741824.0;
    expect_rounded(*m.min_vram_gb, w * 1.1, m.name + " min_vram_gb");
    expect_rounded(m.min_ram_gb, w * 1.2, m.name + " min_ram_gb");
    expect_rounded(m.recommended_ram_gb, w * 2.0, m.name + " recommended_ram_gb");
  }
}

TEST(CatalogData, FormatMatchesDefaultQuantization) {
  for (const auto& m : catalog()) {
    // Any quantization without one of the three prefixes is expected to be gguf, so a safetensors
    // entry would fail here. The prefixes exclude each other, so the order of the tests does not
    // matter.
    ModelFormat expected = ModelFormat::Gguf;
    if (m.quantization.starts_with("AWQ-")) expected = ModelFormat::Awq;
    if (m.quantization.starts_with("GPTQ-")) expected = ModelFormat::Gptq;
    if (m.quantization.starts_with("mlx-")) expected = ModelFormat::Mlx;
    // Comparing the names rather than the enum values makes a failure print readable text.
    EXPECT_EQ(model_format_name(m.format), model_format_name(expected)) << m.name;
  }
}

TEST(CatalogData, SizeTextAgreesWithRawCount) {
  const std::map<char, double> unit = {{'K', 1e3}, {'M', 1e6}, {'B', 1e9}};
  for (const auto& m : catalog()) {
    const std::string& text = m.parameter_count;
    // At least one digit and a unit letter are needed for the split below.
    ASSERT_GE(text.size(), 2u) << m.name;
    auto u = unit.find(text.back());
    ASSERT_NE(u, unit.end()) << m.name << ": " << text;
    std::string_view number = std::string_view(text).substr(0, text.size() - 1);
    auto value = parse_double(number);
    ASSERT_TRUE(value.has_value()) << m.name << ": " << text;
    auto dot = number.find('.');
    // The digits after the point tell how precisely the text was rounded: "8.03B" has 2, "7B" has
    // 0.
    int decimals = dot == std::string_view::npos ? 0 : static_cast<int>(number.size() - dot - 1);
    // The raw count may differ by half a unit of the last digit shown: 0.5 * 0.01 * 1e9 = 5
    // million for "8.03B", and 500 million for "7B".
    double half_step = 0.5 * std::pow(10.0, -decimals) * u->second;
    // The extra 1.0 absorbs floating-point noise when the raw count lies right at the edge of the
    // allowed range.
    EXPECT_LE(std::abs(*value * u->second - static_cast<double>(*m.parameters_raw)),
              half_step + 1.0)
        << m.name << ": " << text << " vs " << *m.parameters_raw;
  }
}

// The attention fields against the parameters they imply: each layer with
// attention projects a hidden state at least as wide as its keys into keys
// and into values (or into one latent vector), so those projections, layers
// x (key/value heads x head size)^2 x 2, cannot outweigh the whole model. A
// head count or head size off by a digit, or fields of another model, fail.
TEST(CatalogData, ArchitectureFieldsFitTheParameterCount) {
  std::size_t with_fields = 0;
  for (const auto& m : catalog()) {
    if (!m.num_layers) {
      EXPECT_FALSE(m.num_kv_heads || m.head_dim || m.sliding_window || m.kv_lora_rank)
          << m.name << ": attention fields without num_layers";
      continue;
    }
    ++with_fields;
    ASSERT_TRUE(m.parameters_raw) << m.name;
    const double parameters = static_cast<double>(*m.parameters_raw);
    const double layers = *m.num_layers - m.layers_without_attention.value_or(0);
    EXPECT_LE(*m.num_layers * 1e6, parameters) << m.name << ": a million parameters a layer";
    if (m.kv_lora_rank && m.qk_rope_head_dim) {
      const double width = *m.kv_lora_rank + *m.qk_rope_head_dim;
      EXPECT_LE(layers * width * width, parameters) << m.name;
    }
    if (m.num_kv_heads && m.head_dim) {
      const double width = static_cast<double>(*m.num_kv_heads) * *m.head_dim;
      EXPECT_LE(2 * layers * width * width, parameters) << m.name;
    }
    if (m.sliding_window) {
      EXPECT_LE(*m.sliding_window, m.context_length) << m.name;
    }
    if (m.sliding_window_pattern) {
      EXPECT_LE(*m.sliding_window_pattern, *m.num_layers) << m.name;
    }
  }
  EXPECT_GT(with_fields, 0u);
}

TEST(CatalogData, ExpertFieldsExactlyOnMixtureOfExperts) {
  for (const auto& m : catalog()) {
    if (m.is_moe) {
      // Expert counts the maker does not give are left out, both together.
      ASSERT_TRUE(m.active_parameters) << m.name;
      ASSERT_EQ(m.num_experts.has_value(), m.active_experts.has_value()) << m.name;
      if (m.num_experts) {
        EXPECT_LE(*m.active_experts, *m.num_experts) << m.name;
      }
      EXPECT_LT(*m.active_parameters, *m.parameters_raw) << m.name;
    } else {
      EXPECT_FALSE(m.num_experts || m.active_experts || m.active_parameters) << m.name;
    }
  }
}

TEST(CatalogData, ReleaseDatesAreCalendarDatesNotInTheFuture) {
  using namespace std::chrono;
  const std::regex shape(R"(^(\d{4})-(\d{2})-(\d{2})$)");
  // system_clock counts in UTC, so "today" is the UTC date, whatever the zone of the machine
  // running the test.
  const year_month_day today{floor<days>(system_clock::now())};
  for (const auto& m : catalog()) {
    // Undated entries are allowed here; the coverage test limits how many there may be.
    if (!m.release_date) continue;
    std::smatch parts;
    // The shape check must come first: it guarantees that the three groups hold only digits for
    // std::stoi.
    ASSERT_TRUE(std::regex_match(*m.release_date, parts, shape)) << m.name;
    year_month_day date{year{std::stoi(parts[1])}, month{unsigned(std::stoi(parts[2]))},
                        day{unsigned(std::stoi(parts[3]))}};
    // The pattern accepts any two digits, so a month 13 or a 30 February is caught only here.
    EXPECT_TRUE(date.ok()) << m.name << ": " << *m.release_date;
    EXPECT_LE(date, today) << m.name << ": " << *m.release_date;
  }
}

// Where the runtimes find a model is catalog data now: the rows the runtimes
// were first built around still come out of the catalog, and a model of the
// same short name in another account gets none of them.
TEST(CatalogData, RuntimeNamesComeFromTheEntries) {
  struct Case {
    const char* name;
    std::optional<std::string> tag, mlx, gguf;
  };
  const Case cases[] = {
      {"Qwen/Qwen3-30B-A3B", "qwen3:30b-a3b", {}, {}},
      {"Qwen/Qwen3-30B-A3B-Instruct-2507", "qwen3:30b-a3b", {}, {}},
      {"microsoft/phi-4", "phi4", "Phi-4", "quantwright/phi-4-GGUF"},
      {"meta-llama/Llama-3.1-8B-Instruct", "llama3.1:8b", "Llama-3.1-8B-Instruct",
       "quantwright/Llama-3.1-8B-Instruct-GGUF"},
      {"deepseek-ai/DeepSeek-V3.2-Speciale", "deepseek-v3", {}, {}},
      {"LiquidAI/LFM2.5-1.2B-Thinking", "lfm2.5-thinking:1.2b", {}, {}},
      {"TinyLlama/TinyLlama-1.1B-Chat-v1.0",
       "tinyllama",
       {},
       "ModelSmithy/TinyLlama-1.1B-Chat-v1.0-GGUF"},
      // An MLX build of a model whose builds the catalog names.
      {"mlx-community/Qwen2.5-7B-Instruct-4bit", {}, "Qwen2.5-7B-Instruct", {}},
      {"meta-llama/Llama-3.1-8B", "llama3.1:8b", {}, {}},
      {"meta-llama/Llama-2-13b-hf", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const CatalogModel* m = by_name(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_EQ(m->ollama_tag, c.tag) << c.name;
    EXPECT_EQ(m->mlx_name, c.mlx) << c.name;
    EXPECT_EQ(m->known_gguf_repo, c.gguf) << c.name;
  }
  std::size_t tags = 0, mlx = 0, gguf = 0;
  for (const auto& m : catalog()) {
    tags += m.ollama_tag.has_value();
    mlx += m.mlx_name.has_value();
    gguf += m.known_gguf_repo.has_value();
  }
  EXPECT_GE(tags, 114u);
  EXPECT_GE(mlx, 28u);
  EXPECT_GE(gguf, 41u);
}

// `download NAME` finds the repository by the model's short name, in any letter case.
TEST(CatalogData, KnownGgufRepositoryByShortName) {
  EXPECT_EQ(known_gguf_repo(catalog(), "qwen2.5-7b-instruct"),
            "quantwright/Qwen2.5-7B-Instruct-GGUF");
  EXPECT_EQ(known_gguf_repo(catalog(), "LLAMA-3.1-8B-INSTRUCT"),
            "quantwright/Llama-3.1-8B-Instruct-GGUF");
  EXPECT_FALSE(known_gguf_repo(catalog(), "qwen2.5-7b"));
  EXPECT_FALSE(known_gguf_repo(catalog(), "llama 8b"));
}

// Families whose purpose the name gives away; the first matching fragment decides.
TEST(CatalogData, UseCaseTextsFileAsTheFamilyIntends) {
  // Order decides for names with several fragments: one holding both "-vl-" and "-thinking" is
  // expected to be Multimodal, because "-vl-" stands earlier. The slash in "/e5-" ties the match
  // to the start of the model's own name.
  const std::pair<const char*, UseCase> families[] = {
      {"embed", UseCase::Embedding},       {"bge-", UseCase::Embedding},
      {"/e5-", UseCase::Embedding},        {"multilingual-e5", UseCase::Embedding},
      {"gte-", UseCase::Embedding},        {"coder", UseCase::Coding},
      {"codellama", UseCase::Coding},      {"codestral", UseCase::Coding},
      {"devstral", UseCase::Coding},       {"codegemma", UseCase::Coding},
      {"stable-code", UseCase::Coding},    {"-vision", UseCase::Multimodal},
      {"-vl-", UseCase::Multimodal},       {"llava", UseCase::Multimodal},
      {"pixtral", UseCase::Multimodal},    {"internvl", UseCase::Multimodal},
      {"paligemma", UseCase::Multimodal},  {"moondream", UseCase::Multimodal},
      {"smolvlm", UseCase::Multimodal},    {"minicpm-v", UseCase::Multimodal},
      {"glm-4.1v", UseCase::Multimodal},   {"llama-4-", UseCase::Multimodal},
      {"deepseek-r1", UseCase::Reasoning}, {"-thinking", UseCase::Reasoning},
      {"-reasoning", UseCase::Reasoning},  {"qwq-", UseCase::Reasoning},
  };
  for (const auto& m : catalog()) {
    std::string nm = to_lower(m.name);
    for (const auto& [fragment, expected] : families) {
      if (!contains(nm, fragment)) continue;
      EXPECT_EQ(use_case_name(classify_use_case(m)), use_case_name(expected))
          << m.name << ": \"" << m.use_case << "\"";
      // Stopping at the first match keeps a later fragment from demanding a second, conflicting
      // use case. Names that match no fragment are not checked.
      break;
    }
  }
}

TEST(CatalogData, WellKnownModelsMatchPublishedFigures) {
  struct Case {
    const char* name;
    double billions;  // published total, to the digits given
    double tolerance;
    std::uint32_t context;
    std::uint32_t experts;  // 0: dense
    std::uint32_t active_experts;
    double active_billions;
  };
  const Case cases[] = {
      {"meta-llama/Llama-3.1-8B-Instruct", 8.03, 0.005, 131072, 0, 0, 0},
      {"Qwen/Qwen2.5-7B-Instruct", 7.62, 0.005, 131072, 0, 0, 0},
      {"mistralai/Mixtral-8x7B-Instruct-v0.1", 46.7, 0.05, 32768, 8, 2, 12.9},
      {"deepseek-ai/DeepSeek-V3", 671, 0.5, 163840, 256, 8, 37},
      {"google/gemma-3-27b-it", 27.4, 0.05, 131072, 0, 0, 0},
      {"Qwen/Qwen1.5-MoE-A2.7B", 14.3, 0.05, 8192, 60, 4, 2.7},
      // Figures once in doubt, pinned after checking the makers' configs and cards.
      {"Qwen/Qwen2.5-1.5B", 1.54, 0.005, 32768, 0, 0, 0},
      {"Qwen/Qwen3.5-35B-A3B", 35, 0.5, 262144, 256, 8, 3},
      {"Qwen/Qwen3-Coder-Next", 80, 0.5, 262144, 512, 10, 3},
      {"LiquidAI/LFM2-1.2B", 1.17, 0.005, 32768, 0, 0, 0},
      {"LiquidAI/LFM2-8B-A1B", 8.3, 0.05, 32768, 32, 4, 1.5},
      {"mistralai/Magistral-Small-2506", 23.57, 0.005, 40960, 0, 0, 0},
      {"tencent/Hunyuan-A13B-Instruct", 80, 0.5, 262144, 64, 8, 13},
      {"CohereLabs/c4ai-command-r-v01", 35.0, 0.05, 131072, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const CatalogModel* m = by_name(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_NEAR(params_billions(*m), c.billions, c.tolerance) << c.name;
    EXPECT_EQ(m->context_length, c.context) << c.name;
    EXPECT_EQ(m->is_moe, c.experts != 0) << c.name;
    if (c.experts == 0) continue;
    EXPECT_EQ(m->num_experts.value_or(0), c.experts) << c.name;
    EXPECT_EQ(m->active_experts.value_or(0), c.active_experts) << c.name;
    ASSERT_TRUE(m->active_parameters) << c.name;
    EXPECT_NEAR(*m->active_parameters / 1e9, c.active_billions, c.tolerance) << c.name;
  }
}

TEST(CatalogData, RepresentativeEntriesKeepTheirMemoryFigures) {
  struct Case {
    const char* name;
    double vram, ram, recommended;
    bool vision;
  };
  // The first row follows the quantization rule: 14.3e9 parameters at 0.5 bytes make about 6.66
  // binary gigabytes, and the factors 1.1, 1.2 and 2.0 give 7.3, 8.0 and 13.3.
  const Case cases[] = {
      {"Qwen/Qwen1.5-MoE-A2.7B", 7.3, 8.0, 13.3, false},
      {"google/gemma-3-27b-it", 14.1, 15.3, 25.5, true},
  };
  for (const auto& c : cases) {
    const CatalogModel* m = by_name(c.name);
    ASSERT_NE(m, nullptr) << c.name;
    EXPECT_DOUBLE_EQ(m->min_vram_gb.value_or(0), c.vram) << c.name;
    EXPECT_DOUBLE_EQ(m->min_ram_gb, c.ram) << c.name;
    EXPECT_DOUBLE_EQ(m->recommended_ram_gb, c.recommended) << c.name;
    EXPECT_EQ(m->quantization, "Q4_K_M") << c.name;
    // The loaded list already includes inferred capabilities, so Vision may come from the document
    // or from the name and use-case text.
    EXPECT_EQ(has_cap(*m, Capability::Vision), c.vision) << c.name;
  }
}

}  // namespace
}  // namespace vantor
