// The plan view's state: opening it for the selected model, and turning the
// three text inputs into a hardware plan or the message saying why not. The
// result is kept in the state so the renderer only reads it.

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "tui_app/tui_app.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

constexpr std::uint32_t kDefaultPlanContext = 8192;

void fail(TuiApp& app, std::string message) {
  app.plan_error = std::move(message);
  app.plan_result.reset();
}

}  // namespace

const std::string& active_plan_input(const TuiApp& app) {
  switch (app.plan_field) {
    case PlanField::Context:
      return app.plan_context;
    case PlanField::Quant:
      return app.plan_quant;
    case PlanField::TargetTps:
      return app.plan_target_tps;
  }
  return app.plan_context;
}

std::string& active_plan_input(TuiApp& app) {
  // The same field as the reading overload picks; only the access differs.
  return const_cast<std::string&>(active_plan_input(std::as_const(app)));
}

void open_plan(TuiApp& app) {
  auto fit = selected_fit(app);
  if (!fit) return;
  const CatalogModel& model = app.fits[*fit].model;
  app.show_detail = false;
  app.show_compare = false;
  app.show_plan = true;
  app.mode = InputMode::PlanEdit;
  app.plan_fit = fit;
  app.plan_field = PlanField::Context;
  app.plan_context = std::to_string(std::min(model.context_length, kDefaultPlanContext));
  app.plan_quant = model.quantization;
  app.plan_target_tps.clear();
  app.plan_cursor = app.plan_context.size();
  compute_plan(app);
}

void compute_plan(TuiApp& app) {
  if (!app.plan_fit) return fail(app, "No model selected for plan");
  if (*app.plan_fit >= app.fits.size()) return fail(app, "Selected model is no longer available");

  auto context = parse_unsigned(trim(app.plan_context), UINT32_MAX);
  if (!context || *context == 0) return fail(app, "Context must be a positive integer");

  PlanRequest request;
  request.context = static_cast<std::uint32_t>(*context);
  std::string_view quant = trim(app.plan_quant);
  if (!quant.empty()) request.quantization = std::string(quant);

  std::string_view target = trim(app.plan_target_tps);
  if (!target.empty()) {
    auto tps = parse_double(target);
    if (!tps || !(*tps > 0)) return fail(app, "Target TPS must be a positive number");
    request.target_tps = *tps;
  }

  auto plan = plan_hardware(app.fits[*app.plan_fit].model, request, app.system);
  if (!plan) return fail(app, plan.message());
  app.plan_result = std::move(plan).value();
  app.plan_error.reset();
}

}  // namespace vantor
