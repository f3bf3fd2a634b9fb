// JsonWriter against the reference, nlohmann::json's dump(): every document
// the program writes, over the whole catalog on three kinds of machine and
// over hostile text, must come out byte for byte the same, and text dump()
// refuses must be refused too.
#include "json_docs/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>

#include "analysis/ranking.hpp"
#include "fit_fixtures.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/models_json.hpp"
#include "json_docs/summary_json.hpp"
#include "planning/hardware_plan.hpp"
#include "serve_api/models_route.hpp"

namespace vantor {
namespace {

// What a strict dump() gives, or nothing when it refuses the value.
template <typename Json>
std::optional<std::string> reference(const Json& v, int indent) {
  try {
    return v.dump(indent, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const nlohmann::json::type_error&) {
    return std::nullopt;
  }
}

std::optional<std::string> written(const std::function<void(JsonWriter&)>& write,
                                   JsonLayout layout) {
  try {
    JsonWriter w(layout);
    write(w);
    return w.take();
  } catch (const JsonWriteError&) {
    return std::nullopt;
  }
}

void expect_string_like_dump(const std::string& s) {
  auto ours = written([&](JsonWriter& w) { w.string(s); }, JsonLayout::Compact);
  EXPECT_EQ(ours, reference(nlohmann::json(s), -1)) << testing::PrintToString(s);
}

// Text that is not an escape or plain ASCII, with the UTF-8 rules at their edges.
const std::vector<std::string>& hostile_texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t = {
        "",
        "quote \" back \\ slash / solidus",
        "\b\f\n\r\t",
        std::string("\0nul", 4),
        "\x7f del stays",
        "编程 ünïcödé 🚀",
        "\xc2\x80 \xdf\xbf \xe0\xa0\x80 \xef\xbf\xbf \xf0\x90\x80\x80 \xf4\x8f\xbf\xbf",  // edges
        "\x80",              // lone continuation
        "\xc0\x80",          // overlong NUL
        "\xc1\xbf",          // overlong
        "\xe0\x80\x80",      // overlong three-byte
        "\xe0\x9f\xbf",      // overlong three-byte, top
        "\xed\xa0\x80",      // surrogate
        "\xed\x9f\xbf",      // last before the surrogates
        "\xf0\x8f\xbf\xbf",  // overlong four-byte
        "\xf4\x90\x80\x80",  // above U+10FFFF
        "\xf5\x80\x80\x80",
        "\xff\xfe",
        "ends in a cut \xe4\xb8",
        "ends in a cut \xf0\x9f\x9a",
        "cut \xe4 in the middle",
        "\xc3\x28",
    };
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
    t.push_back(controls);
    // A very long name with escapes and wide characters all through it.
    std::string longest;
    for (int i = 0; i < 20000; ++i) longest += i % 7 ? "名-\"x\\\t" : "\x01Q4_K_M ";
    t.push_back(longest);
    return t;
  }();
  return texts;
}

TEST(JsonWriter, StringsEscapeAndRefuseLikeDump) {
  for (const auto& s : hostile_texts()) expect_string_like_dump(s);
  // Random bytes, mostly high ones, so every lead and continuation byte meets
  // every neighbour: the UTF-8 check must accept and refuse what dump() does.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> len(0, 12), byte(0, 255), pick(0, 3);
  for (int n = 0; n < 20000; ++n) {
    std::string s;
    for (int i = len(rng); i > 0; --i) {
      int b = byte(rng);
      if (pick(rng) == 0) b = 0x80 | (b & 0x3f);  // continuation bytes more often
      s += static_cast<char>(b);
    }
    expect_string_like_dump(s);
  }
}

TEST(JsonWriter, NumbersFormatLikeDump) {
  const double doubles[] = {0.0,
                            -0.0,
                            32.0,
                            12.3,
                            0.3,
                            0.07,
                            99.95,
                            1e-7,
                            1e-5,
                            1e20,
                            1e15,
                            1e16,
                            123456789012345.6,
                            2.5e-5,
                            -4.25,
                            8.079376,
                            10485.75,
                            10485.76,
                            std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  auto expect_like_dump = [](double d) {
    auto ours = written([&](JsonWriter& w) { w.number(d); }, JsonLayout::Compact);
    ASSERT_EQ(ours, reference(nlohmann::json(d), -1)) << std::hexfloat << d;
  };
  for (double d : doubles) expect_like_dump(d);
  // Every value the short way takes, both signs, and the doubles beside each
  // of them, which it must leave to the general writer.
  for (std::uint32_t k = 0; k <= kHundredthsLimit; ++k) {
    const double d = k / 100.0;
    for (double v : {d, -d}) expect_like_dump(v);
    if (k % 97 == 0) {
      expect_like_dump(std::nextafter(d, 0.0));
      expect_like_dump(std::nextafter(d, 1e300));
    }
  }
  std::mt19937_64 rng(11);
  for (int n = 0; n < 100000; ++n) {
    std::uint64_t bits = rng();
    double d;
    std::memcpy(&d, &bits, sizeof d);
    expect_like_dump(d);
  }
  for (std::uint64_t u : {std::uint64_t{0}, std::uint64_t{42}, UINT64_MAX}) {
    auto ours = written([&](JsonWriter& w) { w.integer(u); }, JsonLayout::Compact);
    EXPECT_EQ(ours, reference(nlohmann::json(u), -1));
  }
  for (std::int64_t i : {std::int64_t{-1}, INT64_MIN, INT64_MAX}) {
    auto ours = written([&](JsonWriter& w) { w.integer(i); }, JsonLayout::Compact);
    EXPECT_EQ(ours, reference(nlohmann::json(i), -1));
  }
}

// Trees of every shape, in both layouts, sorted and in insertion order.
TEST(JsonWriter, TreesWriteLikeDumpInBothLayouts) {
  using Ordered = nlohmann::ordered_json;
  Ordered deep = Ordered::array();
  Ordered* at = &deep;
  for (int i = 0; i < 40; ++i) {  // deeper than the writer's indentation piece
    at->push_back(Ordered::object());
    at = &(*at)[0]["k"];
    *at = Ordered::array();
  }
  const Ordered trees[] = {
      Ordered::object(),
      Ordered::array(),
      Ordered(nullptr),
      Ordered("top-level text"),
      Ordered(1.5),
      Ordered::parse(R"({"z": [], "a": {}, "m": [[], {}, [1, -2, 3.25, true, null, "s"]],
                         "e": {"x": {"y": {"w": [{}]}}}})"),
      deep,
  };
  for (const auto& tree : trees) {
    const nlohmann::json sorted = tree;
    for (JsonLayout layout : {JsonLayout::Compact, JsonLayout::Pretty}) {
      const int indent = layout == JsonLayout::Pretty ? 2 : -1;
      EXPECT_EQ(written([&](JsonWriter& w) { w.tree(tree); }, layout), reference(tree, indent));
      EXPECT_EQ(written([&](JsonWriter& w) { w.tree(sorted); }, layout), reference(sorted, indent));
    }
  }
  for (const auto& s : hostile_texts()) {
    const Ordered keyed = {{s, s}, {"list", {s, 1}}};
    EXPECT_EQ(written([&](JsonWriter& w) { w.tree(keyed); }, JsonLayout::Pretty),
              reference(keyed, 2));
  }
}

// The documents the command line writes, as text with the final line feed.
std::optional<std::string> reference_document(const nlohmann::ordered_json& doc) {
  auto text = reference(doc, 2);
  if (text) *text += '\n';
  return text;
}
std::optional<std::string> reference_document(const nlohmann::json& doc) {
  auto text = reference(doc, 2);
  if (text) *text += '\n';
  return text;
}

// Equal texts (or both refused); on a difference, where it starts.
testing::AssertionResult same_text(const std::optional<std::string>& ours,
                                   const std::optional<std::string>& ref) {
  if (ours == ref) return testing::AssertionSuccess();
  if (!ours || !ref)
    return testing::AssertionFailure() << (ours ? "the reference refused" : "ours refused");
  std::size_t at = 0;
  while (at < ours->size() && at < ref->size() && (*ours)[at] == (*ref)[at]) ++at;
  const std::size_t from = at < 80 ? 0 : at - 80;
  return testing::AssertionFailure()
         << "first difference at byte " << at
         << "\nours: " << testing::PrintToString(ours->substr(from, 160))
         << "\nreference: " << testing::PrintToString(ref->substr(from, 160));
}

template <typename Make>
std::optional<std::string> document(Make&& make) {
  try {
    return make();
  } catch (const JsonWriteError&) {
    return std::nullopt;
  }
}

nlohmann::ordered_json reference_list(const std::vector<CatalogModel>& models) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& m : models) doc.push_back(model_to_json(m));
  return doc;
}

struct Machine {
  const char* name;
  SystemProfile profile;
};

std::vector<Machine> machines() {
  return {
      {"no GPU", testkit::cpu_machine(16.0, 4)},
      {"discrete GPU",
       testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8)},
      {"unified memory", testkit::apple_machine(64.0)},
  };
}

class EveryDocument : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { catalog_ = new std::vector<CatalogModel>(load_catalog().value()); }
  static void TearDownTestSuite() { delete catalog_; }

  static std::vector<FitResult> analyze(const SystemProfile& system, ContextCap cap) {
    std::vector<FitResult> results;
    for (const auto& m : *catalog_)
      if (is_backend_compatible(m, system)) results.push_back(analyze_fit(m, system, cap));
    rank_by_score(results);
    return results;
  }

  // Every document kind for `results` on `system`, ours against the reference.
  static void expect_documents_like_dump(const SystemProfile& system,
                                         const std::vector<FitResult>& results) {
    EXPECT_TRUE(same_text(document([&] { return fits_json_text(results, system); }),
                          reference_document(fits_document(results, system))));
    EXPECT_TRUE(same_text(document([&] { return system_json_text(system); }),
                          reference_document(nlohmann::json{{"system", system_json(system)}})));
    const auto diff = diff_document(system, results);
    EXPECT_TRUE(
        same_text(document([&] { return format_json_document(diff); }), reference_document(diff)));
    for (const FitResult& r : results) {
      std::string ours;
      try {
        append_api_fit_json(ours, r);
      } catch (const JsonWriteError&) {
        ours = "refused";
      }
      ASSERT_EQ(ours, reference(fit_json(r, FitObjectForm::Api), -1).value_or("refused"))
          << r.model->name;
    }
  }

  static inline std::vector<CatalogModel>* catalog_ = nullptr;
};

TEST_F(EveryDocument, WholeCatalogOnEachMachine) {
  EXPECT_TRUE(same_text(document([&] { return models_json_text(*catalog_); }),
                        reference_document(reference_list(*catalog_))));
  for (const Machine& machine : machines()) {
    SCOPED_TRACE(machine.name);
    for (ContextCap cap : {ContextCap{}, ContextCap{2048}})
      expect_documents_like_dump(machine.profile, analyze(machine.profile, cap));
    // Plans, at a few contexts and with and without a quantization and target.
    for (std::size_t i = 0; i < catalog_->size(); i += 37) {
      for (const PlanRequest& request :
           {PlanRequest{4096, std::nullopt, std::nullopt}, PlanRequest{32768, "Q8_0", 25.0}}) {
        auto plan = plan_hardware((*catalog_)[i], request, machine.profile);
        if (!plan) continue;
        const auto tree = hardware_plan_to_json(plan.value());
        ASSERT_TRUE(same_text(document([&] { return format_json_document(tree); }),
                              reference_document(tree)))
            << (*catalog_)[i].name;
      }
    }
  }
}

// Hostile text in every text field of the model and of the machine: the
// documents match, or both writers refuse them.
TEST_F(EveryDocument, HostileTextInEveryField) {
  for (const Machine& machine : machines()) {
    SCOPED_TRACE(machine.name);
    for (const auto& text : hostile_texts()) {
      CatalogModel m = (*catalog_)[3];
      m.name = text + "-name";
      m.provider = text;
      m.parameter_count = text;
      m.use_case = text;
      m.release_date = text;
      m.gguf_sources.push_back({text, text});
      SystemProfile system = machine.profile;
      system.cpu_name = text;
      for (auto& g : system.gpus) g.name = text;
      FitResult r = analyze_fit(m, system, 1024u);
      r.notes.push_back(text);
      r.best_quant = text;
      expect_documents_like_dump(system, {r, analyze_fit((*catalog_)[0], system, std::nullopt)});
      EXPECT_TRUE(same_text(document([&] { return models_json_text({m}); }),
                            reference_document(reference_list({m}))));
    }
  }
}

// The odd values no catalog model has: non-finite figures, empty lists.
TEST_F(EveryDocument, NonFiniteAndEmpty) {
  const SystemProfile system = testkit::cpu_machine();
  EXPECT_TRUE(same_text(document([&] { return fits_json_text({}, system); }),
                        reference_document(fits_document({}, system))));
  FitResult r = analyze_fit((*catalog_)[0], system, std::nullopt);
  r.utilization_pct = std::numeric_limits<double>::infinity();
  r.memory_required_gb = std::numeric_limits<double>::quiet_NaN();
  r.moe_offloaded_gb = -std::numeric_limits<double>::infinity();
  r = testkit::with_model(r, [](CatalogModel& m) {
    m.min_ram_gb = std::numeric_limits<double>::infinity();
    m.gguf_sources.clear();
    m.capabilities.clear();
  });
  r.notes.clear();
  expect_documents_like_dump(system, {r});
  EXPECT_TRUE(same_text(document([&] { return models_json_text({*r.model}); }),
                        reference_document(reference_list({*r.model}))));
}

}  // namespace
}  // namespace vantor
