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
  app.plan.error = std::move(message);
  app.plan.result.reset();
}

}  // namespace

bool plan_context_accepts(std::string_view, char32_t c) { return c >= U'0' && c <= U'9'; }

bool plan_quant_accepts(std::string_view, char32_t c) {
  return (c >= U'0' && c <= U'9') || (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') ||
         c == U'-' || c == U'_';
}

// One decimal point at most.
bool plan_target_accepts(std::string_view text, char32_t c) {
  return (c >= U'0' && c <= U'9') || (c == U'.' && text.find('.') == std::string_view::npos);
}

const TextInput& active_plan_input(const TuiApp& app) {
  switch (app.plan.field) {
    case PlanField::Context:
      return app.plan.context;
    case PlanField::Quant:
      return app.plan.quant;
    case PlanField::TargetTps:
      return app.plan.target_tps;
  }
  return app.plan.context;
}

TextInput& active_plan_input(TuiApp& app) {
  // The same field as the reading overload picks; only the access differs.
  return const_cast<TextInput&>(active_plan_input(std::as_const(app)));
}

void open_plan(TuiApp& app) {
  auto fit = selected_fit(app);
  if (!fit) return;
  const CatalogModel& model = *app.fits[*fit].model;
  PlanState& plan = app.plan;
  app.view = View::Plan;
  app.mode = InputMode::PlanEdit;
  plan.fit = fit;
  plan.field = PlanField::Context;
  plan.context.assign(std::to_string(std::min(model.context_length, kDefaultPlanContext)));
  plan.quant.assign(model.quantization);
  plan.target_tps.assign({});
  compute_plan(app);
}

void close_plan(TuiApp& app) {
  // A plan opened over the multi-model compare goes back to it.
  app.view = app.compare_rows.empty() ? View::Table : View::MultiCompare;
  app.plan.fit.reset();
  app.plan.result.reset();
  app.plan.error.reset();
  app.mode = InputMode::Normal;
}

void compute_plan(TuiApp& app) {
  const PlanState& plan = app.plan;
  if (!plan.fit) return fail(app, "No model selected for plan");
  if (*plan.fit >= app.fits.size()) return fail(app, "Selected model is no longer available");

  auto context = parse_unsigned(trim(plan.context.text), UINT32_MAX);
  if (!context || *context == 0) return fail(app, "Context must be a positive integer");

  PlanRequest request;
  request.context = static_cast<std::uint32_t>(*context);
  std::string_view quant = trim(plan.quant.text);
  if (!quant.empty()) request.quantization = std::string(quant);

  std::string_view target = trim(plan.target_tps.text);
  if (!target.empty()) {
    auto tps = parse_double(target);
    if (!tps || !(*tps > 0)) return fail(app, "Target TPS must be a positive number");
    request.target_tps = *tps;
  }

  auto result = plan_hardware(*app.fits[*plan.fit].model, request, app.system);
  if (!result) return fail(app, result.message());
  app.plan.result = std::move(result).value();
  app.plan.error.reset();
}

}  // namespace vantor
