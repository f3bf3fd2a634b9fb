// The documents the program writes with JsonWriter against the reference,
// nlohmann::json's dump(): every document, over the whole catalog on three
// kinds of machine and over hostile text, must come out byte for byte the
// same, and text dump() refuses must be refused too.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "analysis/ranking.hpp"
#include "fit_fixtures.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/models_json.hpp"
#include "json_docs/summary_json.hpp"
#include "json_reference.hpp"
#include "planning/hardware_plan.hpp"
#include "record_trees.hpp"
#include "serve_api/models_route.hpp"
#include "util/json_writer.hpp"

namespace vantor {
namespace {

using testkit::hostile_texts;
using testkit::reference;

// The documents the command line writes, as text with the final line feed.
std::optional<std::string> reference_document(const nlohmann::ordered_json& doc) {
  // An indent of 2 matches the printed documents. A refusal stays an empty optional, and the line
  // feed is added only to real text.
  auto text = reference(doc, 2);
  if (text) *text += '\n';
  return text;
}
// The same for nlohmann::json, whose keys are sorted. Separate overloads keep each document's own
// key order, since converting between the two types could change it.
std::optional<std::string> reference_document(const nlohmann::json& doc) {
  auto text = reference(doc, 2);
  if (text) *text += '\n';
  return text;
}

// Equal texts (or both refused); on a difference, where it starts.
testing::AssertionResult same_text(const std::optional<std::string>& ours,
                                   const std::optional<std::string>& ref) {
  // Comparing the optionals covers both good outcomes: equal texts, or two refusals.
  if (ours == ref) return testing::AssertionSuccess();
  if (!ours || !ref)
    return testing::AssertionFailure() << (ours ? "the reference refused" : "ours refused");
  // Finds the first differing byte; if one text is a prefix of the other, this stops at the
  // shorter one's end.
  std::size_t at = 0;
  while (at < ours->size() && at < ref->size() && (*ours)[at] == (*ref)[at]) ++at;
  // Shows up to 80 bytes of context before the difference: one at byte 200 prints from 120, one at
  // byte 50 from 0. The guard keeps the unsigned subtraction from wrapping.
  const std::size_t from = at < 80 ? 0 : at - 80;
  return testing::AssertionFailure()
         << "first difference at byte " << at
         << "\nours: " << testing::PrintToString(ours->substr(from, 160))
         << "\nreference: " << testing::PrintToString(ref->substr(from, 160));
}

template <typename Make>
std::optional<std::string> document(Make&& make) {
  // Only JsonWriteError counts as a refusal. Any other exception escapes and fails the test
  // instead of passing for a matching refusal.
  try {
    return make();
  } catch (const JsonWriteError&) {
    return std::nullopt;
  }
}

// Builds the expected list from the testkit's record trees, not from the writer under test.
nlohmann::ordered_json reference_list(const std::vector<CatalogModel>& models) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::array();
  for (const auto& m : models) doc.push_back(testkit::model_record_tree(m));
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

// Loads the catalog once for the suite and compares each document kind with its reference. The
// tests choose the machine and the results; expect_documents_like_dump does the comparing. Tests
// share the catalog, so they copy a model before changing it.
class EveryDocument : public ::testing::Test {
 protected:
  // value() makes a catalog that fails to load stop the suite here instead of leaving the tests
  // with nothing to compare.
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
    // The insertion order matters in this ordered document: system has to come before models to
    // match the written text.
    nlohmann::ordered_json diff = {{"system", system_profile_to_json(system)},
                                   {"models", nlohmann::ordered_json::array()}};
    for (const FitResult& r : results) diff["models"].push_back(testkit::fit_record_tree(r));
    EXPECT_TRUE(same_text(document([&] { return diff_json_text(system, results); }),
                          reference_document(diff)));
    // The API object is checked result by result in compact form, which an indent of -1 selects.
    for (const FitResult& r : results) {
      std::string ours;
      try {
        append_api_fit_json(ours, r);
      } catch (const JsonWriteError&) {
        // Replaces whatever was appended before the exception, so a partial object is never
        // compared. The reference uses the same word, which makes two refusals equal.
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
    // Runs once without a context cap and once capped at 2048.
    for (ContextCap cap : {ContextCap{}, ContextCap{2048}})
      expect_documents_like_dump(machine.profile, analyze(machine.profile, cap));
    // Plans, at a few contexts and with and without a quantization and target.
    for (std::size_t i = 0; i < catalog_->size(); i += 37) {
      for (const PlanRequest& request :
           {PlanRequest{4096, std::nullopt, std::nullopt}, PlanRequest{32768, "Q8_0", 25.0}}) {
        auto plan = plan_hardware((*catalog_)[i], request, machine.profile);
        // A request that yields no plan has no document to compare.
        if (!plan) continue;
        // Both sides start from this same tree, so the check covers how it is written, not how the
        // plan is converted.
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
      // A copy, so the shared catalog keeps its text. The index requires at least four models.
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
      // Runs after the model and machine are changed, so the result carries the altered text.
      FitResult r = analyze_fit(m, system, 1024u);
      // These fields belong to the result, so they can be set only once the analysis has produced
      // it.
      r.notes.push_back(text);
      r.best_quant = text;
      // The second result uses an unchanged catalog model, so altered and ordinary text meet in
      // one document.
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
  // JSON has no form for infinity or NaN, and dump() writes null for them; our writer has to do
  // the same.
  r.utilization_pct = std::numeric_limits<double>::infinity();
  r.memory_required_gb = std::numeric_limits<double>::quiet_NaN();
  r.moe_offloaded_gb = -std::numeric_limits<double>::infinity();
  // The model is changed through the helper, which returns a new result, so the shared catalog
  // entry keeps its values.
  r = testkit::with_model(r, [](CatalogModel& m) {
    m.min_ram_gb = std::numeric_limits<double>::infinity();
    m.gguf_sources.clear();
    m.capabilities.clear();
  });
  r.notes.clear();
  expect_documents_like_dump(system, {r});
  // The model list is checked too, because the infinite min_ram_gb and the emptied lists belong to
  // the model.
  EXPECT_TRUE(same_text(document([&] { return models_json_text({*r.model}); }),
                        reference_document(reference_list({*r.model}))));
}

}  // namespace
}  // namespace vantor
