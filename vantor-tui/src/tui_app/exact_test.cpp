#include <gtest/gtest.h>

#include "tui_app/key_help.hpp"
#include "tui_app/tui_app.hpp"
#include "tui_fixtures.hpp"

namespace vantor {
namespace {

using namespace vantor::testkit;

bool has_e(const std::vector<KeyHelp>& keys) {
  return std::any_of(keys.begin(), keys.end(), [](const KeyHelp& k) { return k.keys == "e"; });
}

bool hints_e(const TuiApp& app) {
  const KeyHints hints = key_hints(app);
  return std::any_of(hints.items.begin(), hints.items.end(),
                     [](const std::string& h) { return h.starts_with("e:"); });
}

// The small catalog with Llama 3.1 8B's attention on one of its models.
std::vector<CatalogModel> catalog_with_architecture(const std::string& name) {
  std::vector<CatalogModel> catalog = small_catalog();
  for (CatalogModel& m : catalog)
    if (m.name == name) {
      m.context_length = 131072;
      m.num_layers = 32;
      m.num_kv_heads = 8;
      m.head_dim = 128;
    }
  return catalog;
}

// "e" analyzes the models whose architecture is known on exact figures and
// back; the others keep the estimate, and measured speeds stay attached.
TEST(InterfaceExact, ETogglesExactFiguresAndBack) {
  const std::string known = "beta/Coder-7B";
  TuiApp app = make_app(std::make_shared<ScriptedProviders>(), no_runtimes(),
                        catalog_with_architecture(known));
  MeasuredSpeed measured;
  measured.tps = 30.0;
  measured.runtime = "ollama";
  use_measurements(app, {{known, measured}}, {}, false);
  use_exact_memory(app, {}, false);
  EXPECT_EQ(app.exact.models, 1u);
  EXPECT_TRUE(has_e(key_help(InputMode::Normal, false, false, true)));
  EXPECT_TRUE(hints_e(app));
  const std::vector<FitResult> before = app.fits;

  press(app, {key_char('e')});
  EXPECT_TRUE(app.exact.on);
  EXPECT_EQ(app.status_message, "内存按模型架构精确计算 (≡): 1 个模型");
  for (const FitResult& old : before) {
    const FitResult& now = app.fits.at(fit_named(app, old.model->name).value());
    EXPECT_EQ(now.measured.has_value(), old.measured.has_value()) << old.model->name;
    if (old.model->name == known) {
      EXPECT_EQ(now.memory_basis, MemoryBasis::Exact);
      EXPECT_NE(now.memory_required_gb, old.memory_required_gb);
      EXPECT_TRUE(now.max_fitting_context);
    } else {
      EXPECT_EQ(now.memory_basis, MemoryBasis::Estimate);
      EXPECT_EQ(now.memory_required_gb, old.memory_required_gb) << old.model->name;
    }
  }

  press(app, {key_char('e')});
  EXPECT_FALSE(app.exact.on);
  EXPECT_EQ(app.status_message, "内存恢复为估算");
  for (const FitResult& old : before) {
    const FitResult& now = app.fits.at(fit_named(app, old.model->name).value());
    EXPECT_FALSE(now.memory_basis);
    EXPECT_EQ(now.memory_required_gb, old.memory_required_gb);
    EXPECT_EQ(now.score, old.score);
  }
}

// Where no model's architecture is known, "e" is neither listed nor hinted
// and only says why it does nothing; --exact then changes nothing.
TEST(InterfaceExact, WithoutArchitecturesEOnlySaysWhy) {
  TuiApp app = make_app(std::make_shared<ScriptedProviders>());
  use_exact_memory(app, {}, true);
  EXPECT_FALSE(app.exact.on);
  EXPECT_FALSE(has_e(key_help(InputMode::Normal, true, true, false)));
  EXPECT_FALSE(hints_e(app));
  press(app, {key_char('e')});
  EXPECT_FALSE(app.exact.on);
  EXPECT_EQ(app.status_message, "没有已知架构的模型，无法精确计算内存");
}

}  // namespace
}  // namespace vantor
