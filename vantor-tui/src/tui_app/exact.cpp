#include <fmt/format.h>

#include "tui_app/tui_app.hpp"

namespace vantor {
namespace {

// Analyzes every fit again on the state's basis; what the interface attached
// (installed marks, measured speeds, the calibration) stays.
void reanalyze(TuiApp& app) {
  const ExactMemory* exact = app.exact.on ? app.exact.memory.get() : nullptr;
  for (FitResult& fit : app.fits) {
    FitResult fresh = analyze_fit(*fit.model, app.system, app.context_cap, exact);
    fresh.installed = fit.installed;
    fresh.measured = std::move(fit.measured);
    if (fit.calibrated) apply_calibration(fresh, app.measurements.calibration);
    fit = std::move(fresh);
  }
  // Memory, levels and scores changed: the order may have too.
  resort(app);
}

}  // namespace

void use_exact_memory(TuiApp& app, ExactMemory memory, bool on) {
  app.exact.memory = std::make_shared<const ExactMemory>(std::move(memory));
  app.exact.models = 0;
  for (const FitResult& fit : app.fits)
    if (exact_shape(*fit.model, *app.exact.memory)) ++app.exact.models;
  if (on && app.exact.available()) toggle_exact(app);
}

void toggle_exact(TuiApp& app) {
  if (!app.exact.available()) {
    app.status_message = "没有已知架构的模型，无法精确计算内存";
    return;
  }
  app.exact.on = !app.exact.on;
  reanalyze(app);
  app.status_message = app.exact.on
                           ? fmt::format("内存按模型架构精确计算 (≡): {} 个模型", app.exact.models)
                           : std::string("内存恢复为估算");
}

}  // namespace vantor
