/*
 * Turns a machine's profile and catalog summary into sorted name=value labels, and rebuilds from
 * such labels the part of the profile that the analysis reads. The two directions must agree:
 * backend names are lower-cased the same way on both sides, and sizes leave in MiB and come back
 * divided by 1024. Rounded GB figures and the catalog results go out as well, but apart from
 * gpu-vram-gb, a fallback, they are not read back. A change to a label's name or format on one
 * side needs the same change on the other.
 */
#include "fleet/node_labels.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "util/text.hpp"

namespace vantor {
namespace {

constexpr std::size_t kMaxValue = 63;
// Must stay in ascending order, since size_class_b keeps the last class that matches.
constexpr std::array<unsigned, 9> kSizeClasses = {1, 3, 7, 13, 30, 65, 100, 200, 400};

bool is_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Whole GB, to the nearest: a 24564 MiB card is a 24 GB card.
std::string whole_gb(double gb) {
  // llround has no defined result for NaN or infinity, so these become "0" along with zero and
  // negative sizes.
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
    // A replaced byte adds nothing after a '_', so " @ " gives one '_'. Underscores already in the
    // text are kept as they are.
    if (out.empty() || out.back() != '_') out += '_';
  }
  // The cut comes before the trim because it can leave a '-', '.' or '_' at the end: 62 letters
  // followed by "--b" are cut to 63 characters, then trimmed to the 62 letters.
  if (out.size() > kMaxValue) out.resize(kMaxValue);
  auto first = std::find_if(out.begin(), out.end(), is_alnum);
  auto last = std::find_if(out.rbegin(), out.rend(), is_alnum).base();
  // With no letter or digit at all, first is the end and last the beginning, so this test also
  // keeps the constructor from getting a reversed range.
  if (first >= last) return {};
  return std::string(first, last);
}

// Compares with nine tenths of each class and lets the last match win: 72.7 reaches 58.5 but not
// 90, so it is in class 65.
unsigned size_class_b(double params_b) {
  unsigned cls = 0;
  for (unsigned c : kSizeClasses)
    if (params_b >= 0.9 * c) cls = c;
  return cls;
}

std::string exact_mib(double gb) {
  if (!std::isfinite(gb) || gb <= 0) return "0";
  // A figure read in KiB, MiB or bytes has at most 20 binary places in MiB,
  // and each of those is one decimal place.
  std::string text = fmt::format("{:.20f}", gb * 1024.0);
  // The fixed format always has a decimal point, so the trim stops there and never eats zeros of
  // the whole part: "24560.000..." becomes "24560." and then "24560".
  text.erase(text.find_last_not_of('0') + 1);
  if (text.back() == '.') text.pop_back();
  return text;
}

std::vector<NodeLabel> node_labels(const SystemProfile& system, const FitSummary& summary,
                                   LabelNames names) {
  std::vector<NodeLabel> labels;
  const std::string_view prefix = names == LabelNames::Bare ? kBareLabelPrefix : kLabelPrefix;
  auto add = [&labels, prefix](std::string_view name, std::string value) {
    labels.push_back({std::string(prefix) + std::string(name), std::move(value)});
  };
  add("backend", ascii_lower(backend_name(system.backend())));
  add("cpu", label_value(system.cpu_name));
  add("cpu-cores", std::to_string(system.total_cpu_cores));
  add("ram-gb", whole_gb(system.total_ram_gb));
  // What the analysis compares against, exactly.
  add("ram-mib", exact_mib(system.total_ram_gb));
  add("memory-available-mib", exact_mib(system.available_ram_gb));
  add("gpu-count", std::to_string(system.gpu_count()));
  // The GPU name and memory labels are left out when unknown, whereas gpu-count is always written,
  // so a reader can tell no GPU from a missing label.
  if (const GpuInfo* gpu = system.primary_gpu()) add("gpu", label_value(gpu->name));
  if (system.gpu_vram_gb()) add("gpu-vram-gb", whole_gb(*system.gpu_vram_gb()));
  if (system.gpu_vram_gb()) add("gpu-vram-mib", exact_mib(*system.gpu_vram_gb()));
  if (system.total_gpu_vram_gb()) add("gpu-vram-total-gb", whole_gb(*system.total_gpu_vram_gb()));
  add("unified-memory", system.unified_memory() ? "true" : "false");
  add("max-params-class-b",
      std::to_string(size_class_b(summary.largest_comfortable_params_b.value_or(0.0))));
  add("perfect-models", std::to_string(summary.count(FitLevel::Perfect)));
  add("top-model", label_value(summary.top_model.value_or("")));
  std::sort(labels.begin(), labels.end(),
            [](const NodeLabel& a, const NodeLabel& b) { return a.name < b.name; });
  return labels;
}

namespace {

// A backend label is recognised only if its backend is listed here; one left out is read back as
// unknown.
constexpr GpuBackend kBackends[] = {GpuBackend::Cuda,   GpuBackend::Metal, GpuBackend::Rocm,
                                    GpuBackend::Vulkan, GpuBackend::Sycl,  GpuBackend::CpuArm,
                                    GpuBackend::CpuX86, GpuBackend::Ascend};

// Looks labels up by their short name under either published prefix. It keeps a reference to the
// map, which must outlive the reader and the pointers find returns.
class LabelReader {
 public:
  explicit LabelReader(const std::map<std::string, std::string>& labels) : labels_(labels) {}

  const std::string* find(std::string_view name) const {
    // The vantor.io/ name is tried first and wins when a node carries both.
    for (const std::string& key :
         {std::string(kLabelPrefix) + std::string(name),
          std::string(kNfdLabelPrefix) + std::string(kBareLabelPrefix) + std::string(name)}) {
      auto it = labels_.find(key);
      if (it != labels_.end()) return &it->second;
    }
    return nullptr;
  }

  // Tells a node without vantor labels from one whose set is incomplete: a single label under
  // either prefix is enough for true.
  bool any() const {
    return std::any_of(labels_.begin(), labels_.end(), [](const auto& kv) {
      return kv.first.starts_with(kLabelPrefix) ||
             kv.first.starts_with(std::string(kNfdLabelPrefix) + std::string(kBareLabelPrefix));
    });
  }

  Result<std::string> text(std::string_view name) const {
    if (const std::string* v = find(name)) return *v;
    return make_error(fmt::format("no label {}{}", kLabelPrefix, name), ErrorKind::Invalid);
  }

  Result<double> number(std::string_view name) const {
    auto t = text(name);
    if (!t) return t.error();
    auto v = parse_double(*t);
    // Text such as "nan" or "-1" is refused here, so the callers' divisions and casts start from a
    // finite figure of zero or more.
    if (!v || !std::isfinite(*v) || *v < 0)
      return make_error(fmt::format("label {}{} is not a number: '{}'", kLabelPrefix, name, *t),
                        ErrorKind::Invalid);
    return *v;
  }

 private:
  const std::map<std::string, std::string>& labels_;
};

// A label value back into readable text: label_value made every run of
// other characters one '_', which the name tables read as a space as well.
std::string readable(std::string_view value) {
  std::string out(value);
  std::replace(out.begin(), out.end(), '_', ' ');
  return out;
}

}  // namespace

Result<SystemProfile> profile_from_labels(const std::map<std::string, std::string>& labels) {
  const LabelReader r(labels);
  if (!r.any()) return make_error("no vantor.io labels", ErrorKind::NotFound);
  auto backend_text = r.text("backend");
  auto cores = r.number("cpu-cores");
  auto available = r.number("memory-available-mib");
  auto ram = r.number("ram-mib");
  auto count = r.number("gpu-count");
  auto unified = r.text("unified-memory");
  // Every required label is read before any is judged; the first failure in this order is the one
  // reported.
  for (const Error* e :
       {backend_text ? nullptr : &backend_text.error(), cores ? nullptr : &cores.error(),
        available ? nullptr : &available.error(), ram ? nullptr : &ram.error(),
        count ? nullptr : &count.error(), unified ? nullptr : &unified.error()})
    if (e) return *e;
  const GpuBackend* backend =
      std::find_if(std::begin(kBackends), std::end(kBackends),
                   [&](GpuBackend b) { return ascii_lower(backend_name(b)) == *backend_text; });
  if (backend == std::end(kBackends))
    return make_error(fmt::format("unknown backend label '{}'", *backend_text), ErrorKind::Invalid);

  SystemProfile s;
  s.total_ram_gb = *ram / 1024.0;
  s.available_ram_gb = *available / 1024.0;
  s.total_cpu_cores = static_cast<std::size_t>(*cores);
  if (const std::string* cpu = r.find("cpu")) s.cpu_name = readable(*cpu);
  // A machine without a GPU ends here; its backend and unified-memory labels were still required
  // and the backend checked, but neither is stored.
  if (*count < 1) return s;
  GpuInfo gpu;
  gpu.count = static_cast<std::uint32_t>(*count);
  gpu.backend = *backend;
  gpu.unified_memory = *unified == "true";
  if (const std::string* name = r.find("gpu")) gpu.name = readable(*name);
  // Labels written before the exact figure give whole GB only.
  if (auto mib = r.number("gpu-vram-mib")) {
    gpu.vram_gb = *mib / 1024.0;
  } else if (auto gb = r.number("gpu-vram-gb")) {
    gpu.vram_gb = *gb;
  }
  s.gpus.push_back(std::move(gpu));
  return s;
}

std::string labels_text(const std::vector<NodeLabel>& labels) {
  std::string out;
  for (const NodeLabel& l : labels) out += l.name + "=" + l.value + "\n";
  return out;
}

}  // namespace vantor
