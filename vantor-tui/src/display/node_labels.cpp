/*
 * Describes the machine and its catalog results as sorted name and value pairs, then writes them
 * one per line. Free text such as processor, GPU and model names passes through label_value to
 * become valid label syntax, while numbers are rounded to whole GB or to a size class. Hardware
 * that wasn't found yields no label instead of an empty one.
 */
#include "display/node_labels.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/text.hpp"

namespace vantor {
namespace {

constexpr std::size_t kMaxValue = 63;
constexpr std::array<unsigned, 9> kSizeClasses = {1, 3, 7, 13, 30, 65, 100, 200, 400};

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whole GB, to the nearest: a 24564 MiB card is a 24 GB card.
std::string whole_gb(double gb) {
  // Non-finite input is caught first because llround has no defined result for it.
  if (!std::isfinite(gb) || gb <= 0) return "0";
  return std::to_string(std::llround(gb));
}

}  // namespace

std::string label_value(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (is_alnum(c) || c == '.' || c == '_' || c == '-') {
      out += c;
      continue;
    }
    // A replacement is skipped after any underscore, so the several bytes of a UTF-8 character, or
    // ") (" between words, leave one '_'.
    if (out.empty() || out.back() != '_') out += '_';
  }
  // Cutting comes before trimming, since the cut itself may leave a '.', '_' or '-' at the end.
  if (out.size() > kMaxValue) out.resize(kMaxValue);
  auto first = std::find_if(out.begin(), out.end(), is_alnum);
  auto last = std::find_if(out.rbegin(), out.rend(), is_alnum).base();
  // Without any letter or digit, first is the end and last is the beginning, so the value is
  // empty.
  if (first >= last) return {};
  return std::string(first, last);
}

unsigned size_class_b(double params_b) {
  unsigned cls = 0;
  // The classes must stay in ascending order because the last match wins: 12 reaches 11.7 for
  // class 13 but not 27 for class 30.
  for (unsigned c : kSizeClasses)
    if (params_b >= 0.9 * c) cls = c;
  return cls;
}

std::vector<NodeLabel> node_labels(const SystemProfile& system, const FitSummary& summary) {
  std::vector<NodeLabel> labels;
  auto add = [&labels](std::string_view name, std::string value) {
    labels.push_back({std::string(kLabelPrefix) + std::string(name), std::move(value)});
  };
  add("backend", ascii_lower(backend_name(system.backend())));
  add("cpu", label_value(system.cpu_name));
  add("cpu-cores", std::to_string(system.total_cpu_cores));
  add("ram-gb", whole_gb(system.total_ram_gb));
  add("gpu-count", std::to_string(system.gpu_count()));
  if (const GpuInfo* gpu = system.primary_gpu()) add("gpu", label_value(gpu->name));
  if (system.gpu_vram_gb()) add("gpu-vram-gb", whole_gb(*system.gpu_vram_gb()));
  if (system.total_gpu_vram_gb()) add("gpu-vram-total-gb", whole_gb(*system.total_gpu_vram_gb()));
  add("unified-memory", system.unified_memory() ? "true" : "false");
  // With no comfortable model the size falls back to 0.0, which gives class 0, so the label is
  // still present.
  add("max-params-class-b",
      std::to_string(size_class_b(summary.largest_comfortable_params_b.value_or(0.0))));
  add("perfect-models", std::to_string(summary.count(FitLevel::Perfect)));
  add("top-model", label_value(summary.top_model.value_or("")));
  // The labels are added by topic, so the name order has to be established here.
  std::sort(labels.begin(), labels.end(),
            [](const NodeLabel& a, const NodeLabel& b) { return a.name < b.name; });
  return labels;
}

std::string labels_text(const std::vector<NodeLabel>& labels) {
  std::string out;
  for (const NodeLabel& l : labels) out += l.name + "=" + l.value + "\n";
  return out;
}

}  // namespace vantor
