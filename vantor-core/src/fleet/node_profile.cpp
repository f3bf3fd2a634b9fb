/*
 * Builds a NodeProfile from one of three sources: a node's labels, the answer to a Prometheus
 * query, or a vantor server's own models answer. An answer of the wrong shape is an error for the
 * caller, while a node that is merely described too poorly still gets a profile whose unavailable
 * text says why. merge_profiles then joins the lists by node name, so the sources must use the
 * same name for a node to be seen as one. Measured speeds are kept apart from the choice of source
 * and survive the merge.
 */
#include "fleet/node_profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "fleet/node_labels.hpp"
#include "util/text.hpp"
#include "util/units.hpp"

namespace vantor {
namespace {

constexpr GpuBackend kBackends[] = {GpuBackend::Cuda,   GpuBackend::Metal, GpuBackend::Rocm,
                                    GpuBackend::Vulkan, GpuBackend::Sycl,  GpuBackend::CpuArm,
                                    GpuBackend::CpuX86, GpuBackend::Ascend};
// The codes in a node's answer are matched against this table and the next; a value left out of
// them makes the whole answer invalid.
constexpr FitLevel kLevels[] = {FitLevel::Perfect, FitLevel::Good, FitLevel::Marginal,
                                FitLevel::TooTight};
constexpr RunMode kModes[] = {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload,
                              RunMode::CpuOnly};

std::optional<GpuBackend> backend_from_label(std::string_view text) {
  for (GpuBackend b : kBackends)
    if (backend_label(b) == text) return b;
  return std::nullopt;
}

// What one server's series say, gathered by scrape target.
struct Scraped {
  // Set as soon as a vantor_node_info series is seen, even if its node label is missing and the
  // name is empty. Unset marks a target that is skipped.
  std::optional<std::string> node;
  std::string cpu;
  std::optional<GpuBackend> backend;
  // Optional, so that a gauge that was never scraped is not taken for a zero.
  std::optional<double> cores, total_bytes, available_bytes;
  std::optional<double> gpu_cards, gpu_bytes, gpu_unified;
  std::string gpu_name;
  std::optional<GpuBackend> gpu_backend;
  std::map<std::string, double> measured;
};

// A missing label and one that is not a string both read as empty, so callers compare without
// checking first.
std::string label_of(const nlohmann::json& metric, const char* name) {
  auto it = metric.find(name);
  return it != metric.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

std::string_view profile_source_name(ProfileSource source) {
  switch (source) {
    case ProfileSource::Labels:
      return "labels";
    case ProfileSource::Node:
      return "node";
    case ProfileSource::Prometheus:
      return "prometheus";
  }
  return "";
}

NodeProfile profile_from_node_labels(std::string name,
                                     const std::map<std::string, std::string>& labels) {
  NodeProfile p;
  p.node = std::move(name);
  p.source = ProfileSource::Labels;
  auto system = profile_from_labels(labels);
  if (system) {
    p.system = std::move(*system);
  } else if (system.kind() == ErrorKind::NotFound) {
    p.unavailable = "no vantor.io labels: vantor's DaemonSet has not described this node";
  } else {
    p.unavailable = "its vantor.io labels are incomplete: " + system.message();
  }
  return p;
}

// The names must stay in step with those compared in profiles_from_prometheus. In PromQL a missing
// label counts as empty, so source!="estimated" still lets through the gauges that have no source
// label.
std::string_view prometheus_profile_query() {
  return "{__name__=~\"vantor_(node_info|cpu_cores|memory_total_bytes|"
         "startup_memory_available_bytes|gpu_cards|gpu_memory_bytes|gpu_unified_memory|"
         "model_tokens_per_second)\",source!=\"estimated\"}";
}

Result<std::vector<NodeProfile>> profiles_from_prometheus(std::string_view answer) {
  // With exceptions turned off, bad JSON gives a discarded value, which the is_object test below
  // turns into an error.
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  auto bad = [](std::string_view why) {
    return make_error(fmt::format("not a Prometheus query answer: {}", why), ErrorKind::Invalid);
  };
  if (!doc.is_object()) return bad("not JSON");
  if (doc.value("status", "") != "success") return bad("its status is not success");
  const auto data = doc.find("data");
  if (data == doc.end() || !data->is_object() || data->value("resultType", "") != "vector")
    return bad("no vector result");
  const auto result = data->find("result");
  if (result == data->end() || !result->is_array()) return bad("no vector result");

  std::map<std::string, Scraped> targets;
  // The map sorts by key, so the order in which targets first appear is kept here and decides the
  // order of the result.
  std::vector<std::string> order;
  for (const nlohmann::json& series : *result) {
    if (!series.is_object() || !series.contains("metric") || !series["metric"].is_object())
      continue;
    const nlohmann::json& metric = series["metric"];
    const auto value = series.find("value");
    // Prometheus sends a sample as a pair of timestamp and number in quotes. A malformed series is
    // skipped without failing the rest.
    if (value == series.end() || !value->is_array() || value->size() != 2 ||
        !(*value)[1].is_string())
      continue;
    const auto number = parse_double((*value)[1].get<std::string>());
    // A NaN or infinite sample is treated as if the gauge were absent, which may later make the
    // node unavailable.
    if (!number || !std::isfinite(*number)) continue;
    // Job and instance together identify one server; the line break keeps pairs such as "ab","c"
    // and "a","bc" from sharing a key.
    const std::string key = label_of(metric, "job") + "\n" + label_of(metric, "instance");
    if (!targets.count(key)) order.push_back(key);
    Scraped& s = targets[key];
    const std::string name = label_of(metric, "__name__");
    // Only the GPU group numbered 0 enters the profile; series of further groups are ignored.
    const bool group0 = label_of(metric, "group") == "0";
    if (name == "vantor_node_info") {
      s.node = label_of(metric, "node");
      s.cpu = label_of(metric, "cpu");
      s.backend = backend_from_label(label_of(metric, "backend"));
    } else if (name == "vantor_cpu_cores") {
      s.cores = *number;
    } else if (name == "vantor_memory_total_bytes") {
      s.total_bytes = *number;
    } else if (name == "vantor_startup_memory_available_bytes") {
      s.available_bytes = *number;
    } else if (name == "vantor_gpu_cards" && group0) {
      s.gpu_cards = *number;
      s.gpu_name = label_of(metric, "name");
      s.gpu_backend = backend_from_label(label_of(metric, "backend"));
    } else if (name == "vantor_gpu_memory_bytes" && group0) {
      s.gpu_bytes = *number;
    } else if (name == "vantor_gpu_unified_memory" && group0) {
      s.gpu_unified = *number;
    } else if (name == "vantor_model_tokens_per_second" &&
               label_of(metric, "source") == "measured") {
      s.measured[label_of(metric, "model")] = *number;
    }
  }

  std::vector<NodeProfile> out;
  for (const std::string& key : order) {
    const Scraped& s = targets[key];
    // Some other exporter's target, or one whose node gauges are gone.
    if (!s.node) continue;
    NodeProfile p;
    p.node = *s.node;
    p.source = ProfileSource::Prometheus;
    // Copied before the completeness check, so that a node with missing gauges still passes on its
    // measured speeds.
    p.measured_tps = s.measured;
    // A missing vantor_gpu_cards means a machine without a GPU, but cards with an unrecognised
    // backend make the node unavailable. Missing GPU memory is accepted and leaves vram_gb unset.
    if (!s.cores || !s.total_bytes || !s.available_bytes || !s.backend ||
        (s.gpu_cards && !s.gpu_backend)) {
      p.unavailable = "Prometheus lacks some of its vantor node gauges";
      out.push_back(std::move(p));
      continue;
    }
    SystemProfile sys;
    sys.cpu_name = s.cpu;
    sys.total_cpu_cores = static_cast<std::size_t>(*s.cores);
    sys.total_ram_gb = *s.total_bytes / kBytesPerGiB;
    sys.available_ram_gb = *s.available_bytes / kBytesPerGiB;
    if (s.gpu_cards && *s.gpu_cards >= 1) {
      GpuInfo g;
      g.name = s.gpu_name;
      g.count = static_cast<std::uint32_t>(*s.gpu_cards);
      g.backend = *s.gpu_backend;
      g.unified_memory = s.gpu_unified.value_or(0) > 0;
      if (s.gpu_bytes) g.vram_gb = *s.gpu_bytes / kBytesPerGiB;
      sys.gpus.push_back(std::move(g));
    }
    p.system = std::move(sys);
    out.push_back(std::move(p));
  }
  return out;
}

// Reads the node's own verdict on one model instead of describing the machine for a new analysis:
// system is not filled in. A model the node does not list is no error; the profile then comes back
// without an answer.
Result<NodeProfile> profile_from_node_answer(std::string_view answer, std::string_view model,
                                             std::string address) {
  const nlohmann::json doc = nlohmann::json::parse(answer, nullptr, false);
  auto bad = [](std::string_view why) {
    return make_error(fmt::format("not a vantor models answer: {}", why), ErrorKind::Invalid);
  };
  if (!doc.is_object()) return bad("not JSON");
  const auto node = doc.find("node");
  if (node == doc.end() || !node->is_object() || !node->contains("name") ||
      !(*node)["name"].is_string())
    return bad("no node name");
  const auto models = doc.find("models");
  if (models == doc.end() || !models->is_array()) return bad("no models");
  NodeProfile p;
  p.node = (*node)["name"].get<std::string>();
  p.source = ProfileSource::Node;
  p.address = std::move(address);
  // The system section is optional, and a member of the wrong type is passed over, leaving its
  // field as it was. A negative or fractional gpu_count is not unsigned and so is ignored.
  if (auto sys = doc.find("system"); sys != doc.end() && sys->is_object()) {
    p.unified_memory = sys->value("unified_memory", false);
    if (auto b = sys->find("backend"); b != sys->end() && b->is_string())
      p.backend = backend_from_label(b->get<std::string>());
    if (auto c = sys->find("gpu_count"); c != sys->end() && c->is_number_unsigned())
      p.gpu_count = c->get<std::uint32_t>();
    if (auto v = sys->find("gpu_vram_gb"); v != sys->end() && v->is_number())
      p.gpu_vram_gb = v->get<double>();
  }
  for (const nlohmann::json& m : *models) {
    if (!m.is_object() || m.value("name", "") != model) continue;
    NodeAnswer a;
    const std::string level = m.value("fit_level", "");
    const std::string mode = m.value("run_mode", "");
    auto l = std::find_if(std::begin(kLevels), std::end(kLevels),
                          [&](FitLevel v) { return fit_level_code(v) == level; });
    auto r = std::find_if(std::begin(kModes), std::end(kModes),
                          [&](RunMode v) { return run_mode_code(v) == mode; });
    // An unknown code in either field rejects the whole answer, as there would be no level or mode
    // to store.
    if (l == std::end(kLevels) || r == std::end(kModes)) return bad("an unknown fit level");
    a.fit_level = *l;
    a.run_mode = *r;
    a.quant = m.value("best_quant", "");
    // A missing or non-numeric figure becomes 0.0; only measured_tps below keeps absent apart from
    // zero.
    auto num = [&m](const char* key) {
      auto it = m.find(key);
      return it != m.end() && it->is_number() ? it->get<double>() : 0.0;
    };
    a.estimated_tps = num("estimated_tps");
    a.memory_required_gb = num("memory_required_gb");
    a.memory_available_gb = num("memory_available_gb");
    a.utilization_pct = num("utilization_pct");
    if (auto it = m.find("measured_tps"); it != m.end() && it->is_number()) {
      a.measured_tps = it->get<double>();
      // Also stored under the model's name, where merge_profiles looks for measured speeds.
      p.measured_tps[std::string(model)] = *a.measured_tps;
    }
    p.answer = a;
    break;
  }
  return p;
}

namespace {

// A profile that is not known ranks below every known one, so a usable set of labels beats a
// failed Prometheus reading of the same node.
int precedence(const NodeProfile& p) {
  if (!p.known()) return 0;
  switch (p.source) {
    case ProfileSource::Node:
      return 3;
    case ProfileSource::Prometheus:
      return 2;
    case ProfileSource::Labels:
      return 1;
  }
  return 0;
}

}  // namespace

std::vector<NodeProfile> merge_profiles(std::vector<NodeProfile> profiles) {
  std::vector<NodeProfile> out;
  // Holds positions and not pointers, because out may move its elements as it grows.
  std::map<std::string, std::size_t> at;
  for (NodeProfile& p : profiles) {
    auto it = at.find(p.node);
    if (it == at.end()) {
      at.emplace(p.node, out.size());
      out.push_back(std::move(p));
      continue;
    }
    NodeProfile& kept = out[it->second];
    // Gathers both sides' speeds before kept may be overwritten and p moved from. Since emplace
    // never replaces an entry, the winning profile's own figures stand and the other only fills
    // gaps: if a kept labels profile has A at 10 and a node answer brings A at 12, the result says
    // 12.
    std::map<std::string, double> measured = kept.measured_tps;
    for (const auto& [model, tps] : p.measured_tps) measured.emplace(model, tps);
    // Strictly greater, so between equal sources the first one in the input stays. Apart from the
    // speeds, the winner is taken whole and no fields are mixed.
    if (precedence(p) > precedence(kept)) kept = std::move(p);
    for (const auto& [model, tps] : measured) kept.measured_tps.emplace(model, tps);
  }
  return out;
}

}  // namespace vantor
