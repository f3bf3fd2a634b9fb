// The speed estimate against published llama.cpp measurements
// (tests/fixtures/realism), and docs/ESTIMATES.md, which shows users the same
// comparison, kept in step with the code. With VANTOR_UPDATE_ESTIMATES set the
// document test rewrites the table instead of comparing it
// (scripts/update-estimates).

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "analysis/scoring.hpp"
#include "hardware/gpu_tables.hpp"
#include "models/catalog.hpp"
#include "models/quantization.hpp"
#include "util/system.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// The measurements name GPUs in short ("3090 24GB x2"). Each maps to the name
// the device reports (nvidia-smi, or the chip name macOS gives Apple silicon)
// and its memory per card, so the estimate goes through the same name lookup
// as on a real machine.
struct Device {
  // Compared whole with what find_device leaves once it has stripped the count and size, so it
  // holds neither.
  std::string_view short_name;
  std::string_view device_name;
  double memory_gb;
  // Makes machine() choose Metal over CUDA and set RAM to this same memory, and makes the pool
  // come from gpu_vram_gb().
  bool unified = false;
};

// Short names are matched whole, so "3080" and "3080 Ti" may stand in either order, unlike the
// needles of the bandwidth table.
constexpr Device kDevices[] = {
    {"3070", "NVIDIA GeForce RTX 3070", 8},
    {"3080", "NVIDIA GeForce RTX 3080", 10},
    {"3080 Ti", "NVIDIA GeForce RTX 3080 Ti", 12},
    {"4070 Ti", "NVIDIA GeForce RTX 4070 Ti", 12},
    {"4080", "NVIDIA GeForce RTX 4080", 16},
    {"3090", "NVIDIA GeForce RTX 3090", 24},
    {"4090", "NVIDIA GeForce RTX 4090", 24},
    {"RTX 4000 Ada", "NVIDIA RTX 4000 Ada Generation", 20},
    {"RTX 5000 Ada", "NVIDIA RTX 5000 Ada Generation", 32},
    {"RTX 6000 Ada", "NVIDIA RTX 6000 Ada Generation", 48},
    {"RTX A6000", "NVIDIA RTX A6000", 48},
    {"A40", "NVIDIA A40", 48},
    {"L40S", "NVIDIA L40S", 48},
    {"A100 PCIe", "NVIDIA A100 80GB PCIe", 80},
    {"A100 SXM", "NVIDIA A100-SXM4-80GB", 80},
    {"H100 PCIe", "NVIDIA H100 PCIe", 80},
    {"M1 7-core", "Apple M1", 8, true},
    {"M1 Max 32-core", "Apple M1 Max", 64, true},
    {"M2 Ultra 76-core", "Apple M2 Ultra", 192, true},
    {"M3 Max 40-core", "Apple M3 Max", 64, true},
};

// Links a model label of the measurements to the exact catalog name; a label without an entry
// here, or without that catalog model, becomes a problem in measurements().
struct ModelName {
  std::string_view short_name;
  std::string_view catalog_name;
};

constexpr ModelName kModels[] = {
    {"8B", "meta-llama/Meta-Llama-3-8B-Instruct"},
    {"70B", "meta-llama/Meta-Llama-3-70B-Instruct"},
};

// The estimate's 1.35x band holds for the 4-bit rows except these, which the
// bandwidth model overstates for reasons outside the table: on an 8B model
// llama.cpp stays near 130-150 tokens/s on the HBM cards however fast their
// memory, a 70B model split over four SXM A100s loses more again, and the M1
// Max and M2 Ultra GPUs cannot draw their chips' full bandwidth. They are held
// to a wider band, so that a worse estimate still fails.
constexpr double kBand = 1.35;
// error() folds both directions together, so a known row passes at ratios from about 0.33 to 3,
// against about 0.74 to 1.35 for the others.
constexpr double kKnownBand = 3.0;

// Text exactly as the CSV writes it, size and count included, so "A100 PCIe 80GB" and "A100 PCIe
// x4" are separate keys.
struct RowKey {
  std::string_view gpu, model, quant;
};

// The four-bit test also fails when an entry matches no checked row, so this list has to change
// along with the CSV.
constexpr RowKey kKnownOverestimates[] = {
    {"A100 PCIe 80GB", "8B", "Q4_K_M"},         {"A100 PCIe 80GB", "70B", "Q4_K_M"},
    {"A100 SXM 80GB", "8B", "Q4_K_M"},          {"H100 PCIe 80GB", "8B", "Q4_K_M"},
    {"A100 PCIe x4", "8B", "Q4_K_M"},           {"A100 SXM x4", "8B", "Q4_K_M"},
    {"A100 SXM x4", "70B", "Q4_K_M"},           {"H100 PCIe x4", "8B", "Q4_K_M"},
    {"M1 Max 32-core 64GB", "8B", "Q4_K_M"},    {"M1 Max 32-core 64GB", "70B", "Q4_K_M"},
    {"M2 Ultra 76-core 192GB", "8B", "Q4_K_M"},
};

// One CSV row joined with its device and estimate. measurements() fills the first fields with
// designated initializers, which C++ requires in declaration order, so reordering those members
// breaks that code.
struct Comparison {
  // measured_text keeps the CSV's own digits, so the generated table does not depend on how a
  // double would be formatted.
  std::string gpu, model, quant, measured_text;
  // Above zero in each stored row, because measurements() refuses other values; ratio() divides by
  // it.
  double measured = 0;
  std::string device;
  std::optional<double> bandwidth;
  double need_gb = 0, pool_gb = 0;
  double estimate = 0;

  bool fits() const { return need_gb <= pool_gb; }
  // Above 1 the estimate is too fast; 50 estimated against 100 measured gives 0.5 here and 2 in
  // error().
  double ratio() const { return estimate / measured; }
  // How far off, either way: 1 is exact.
  double error() const { return std::max(ratio(), 1 / ratio()); }
  bool is(const RowKey& k) const { return gpu == k.gpu && model == k.model && quant == k.quant; }
};

// A row whose stated size disagrees with the device table shows up in both lists; an unreadable
// row, or one lacking a device or model, only in problems.
struct Loaded {
  std::vector<Comparison> rows;
  std::vector<std::string> problems;
};

// The default is relative, so without VANTOR_FIXTURES the tests must run from the directory that
// contains tests/.
std::string fixtures_dir() { return get_env("VANTOR_FIXTURES").value_or("tests/fixtures"); }

// "3090 24GB x2" is two 24 GB cards known as "3090"; a stated size must agree
// with the device table.
const Device* find_device(std::string_view gpu, std::uint32_t& count, std::string& problem) {
  // Words come off the right end, count first and then size: "3090 24GB x2" gives count 2, stated
  // 24 and the name "3090".
  std::vector<std::string_view> words = split(gpu, ' ');
  count = 1;
  if (words.size() > 1 && words.back().starts_with("x")) {
    // A suffix that does not parse to a positive count stays in the name, which then matches no
    // device and is reported.
    auto n = parse_unsigned(words.back().substr(1), 64);
    if (n && *n > 0) {
      count = static_cast<std::uint32_t>(*n);
      words.pop_back();
    }
  }
  std::optional<double> stated;
  if (words.size() > 1 && words.back().ends_with("GB")) {
    auto back = words.back();
    stated = parse_double(back.substr(0, back.size() - 2));
    if (stated) words.pop_back();
  }
  std::string base;
  for (auto w : words) base += (base.empty() ? "" : " ") + std::string(w);
  for (const Device& d : kDevices) {
    if (d.short_name != base) continue;
    // A mismatch is reported but the device is still returned, so the row is estimated with the
    // table's memory.
    if (stated && *stated != d.memory_gb)
      problem = fmt::format("{}: the device table says {} GB", gpu, d.memory_gb);
    return &d;
  }
  problem = fmt::format("{}: no device name for \"{}\"", gpu, base);
  return nullptr;
}

SystemProfile machine(const Device& d, std::uint32_t count) {
  SystemProfile s;
  s.gpus = {GpuInfo{.vram_gb = d.memory_gb,
                    .name = std::string(d.device_name),
                    .count = count,
                    .unified_memory = d.unified,
                    .backend = d.unified ? GpuBackend::Metal : GpuBackend::Cuda}};
  s.total_cpu_cores = 8;
  // Unified memory is one pool, so RAM equals the chip's memory; machines with discrete cards get
  // a fixed 128 GB.
  s.total_ram_gb = s.available_ram_gb = d.unified ? d.memory_gb : 128;
  return s;
}

const Loaded& measurements() {
  // Built once on first use and shared by the tests; being static, it outlives the references and
  // row pointers they take.
  static const Loaded loaded = [] {
    Loaded l;
    const std::string path = fixtures_dir() + "/realism/token_generation_measured.csv";
    auto text = read_file(path);
    if (!text) {
      l.problems.push_back("cannot read " + path);
      return l;
    }
    auto catalog = load_catalog();
    if (!catalog) {
      l.problems.push_back(catalog.message());
      return l;
    }
    auto lines = split_lines(*text);
    // Index 0 is the CSV header. Messages print i + 1, the line number as an editor shows it.
    for (std::size_t i = 1; i < lines.size(); ++i) {
      if (trim(lines[i]).empty()) continue;
      auto f = split(lines[i], ',');
      // The field count is tested before f[4] is read; f[0] is not used.
      auto measured = f.size() == 5 ? parse_double(f[4]) : std::nullopt;
      if (!measured || *measured <= 0) {
        l.problems.push_back(fmt::format("line {}: unreadable row", i + 1));
        continue;
      }
      Comparison c{.gpu = std::string(f[1]),
                   .model = std::string(f[2]),
                   .quant = std::string(f[3]),
                   .measured_text = std::string(f[4]),
                   .measured = *measured};
      std::uint32_t count = 1;
      std::string problem;
      const Device* device = find_device(c.gpu, count, problem);
      if (!problem.empty()) l.problems.push_back(problem);
      const ModelName* name = nullptr;
      for (const ModelName& m : kModels)
        if (m.short_name == c.model) name = &m;
      const CatalogModel* model = nullptr;
      if (name)
        for (const CatalogModel& m : *catalog)
          if (m.name == name->catalog_name) model = &m;
      if (!model)
        l.problems.push_back(fmt::format("line {}: no catalog model for {}", i + 1, c.model));
      // Both lookups have reported by now, so a row lacking device and model leaves two messages
      // before it is dropped.
      if (!device || !model) continue;

      const SystemProfile s = machine(*device, count);
      c.device = std::string(device->device_name);
      c.bandwidth = gpu_memory_bandwidth_gbps(c.device);
      // Sized for the model's full context length, which decides through fits() which rows are
      // checked and which are left out of the table.
      c.need_gb = estimate_memory_gb(*model, c.quant, model->context_length);
      // The dereferences rely on machine() having put a GPU with memory in the profile.
      c.pool_gb = device->unified ? *s.gpu_vram_gb() : *s.total_gpu_vram_gb();
      c.estimate = estimate_tps(*model, c.quant, s, RunMode::Gpu, InferenceRuntime::LlamaCpp);
      l.rows.push_back(std::move(c));
    }
    // Without this, an empty file would let the device-and-model test pass with nothing to loop
    // over.
    if (l.rows.empty()) l.problems.push_back("no measurements in " + path);
    return l;
  }();
  return loaded;
}

std::string describe(const Comparison& c) {
  return fmt::format("{} / {} / {} ({}): estimate {:.1f}, measured {}, ratio {:.2f}", c.gpu,
                     c.model, c.quant, c.device, c.estimate, c.measured_text, c.ratio());
}

TEST(MeasuredSpeed, EveryRowNamesAKnownDeviceAndModel) {
  const Loaded& l = measurements();
  for (const std::string& p : l.problems) ADD_FAILURE() << p;
  for (const Comparison& c : l.rows)
    EXPECT_TRUE(c.bandwidth) << c.device << " has no bandwidth entry";
}

TEST(MeasuredSpeed, FourBitEstimatesStayNearTheMeasurements) {
  const Loaded& l = measurements();
  ASSERT_TRUE(l.problems.empty()) << l.problems.front();
  std::vector<const Comparison*> outside;
  std::size_t checked = 0;
  for (const Comparison& c : l.rows) {
    if (c.quant != "Q4_K_M" || !c.bandwidth || !c.fits()) continue;
    ++checked;
    bool known = std::any_of(std::begin(kKnownOverestimates), std::end(kKnownOverestimates),
                             [&](const RowKey& k) { return c.is(k); });
    // The pointers stay valid because the rows live in the static result of measurements().
    if (c.error() > (known ? kKnownBand : kBand)) outside.push_back(&c);
  }
  // Fails the test if the filter above lets no row through, which would otherwise look like full
  // agreement.
  EXPECT_GT(checked, 0u);
  for (const RowKey& k : kKnownOverestimates)
    EXPECT_TRUE(
        std::any_of(l.rows.begin(), l.rows.end(),
                    [&](const Comparison& c) { return c.is(k) && c.bandwidth && c.fits(); }))
        << k.gpu << " / " << k.model << " / " << k.quant << " is not a checked row";

  if (outside.empty()) return;
  std::sort(outside.begin(), outside.end(),
            [](const Comparison* a, const Comparison* b) { return a->error() > b->error(); });
  std::string worst;
  for (std::size_t i = 0; i < outside.size() && i < 10; ++i)
    worst += "\n  " + describe(*outside[i]);
  ADD_FAILURE() << outside.size() << " of " << checked
                << " four-bit rows are off by more than their band; worst first:" << worst;
}

// The comparison table of docs/ESTIMATES.md.
double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order is kept. An even count averages the middle pair:
  // 0.8, 1.0, 1.2 and 1.6 give 1.1.
  std::sort(v.begin(), v.end());
  std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string summary_line(std::string_view label, const std::vector<double>& ratios) {
  // Returning here keeps median() and the dereferences below from meeting an empty list.
  if (ratios.empty()) return fmt::format("- {}: none\n", label);
  auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  return fmt::format("- {} ({} rows): median {:.2f}, lowest {:.2f}, highest {:.2f}\n", label,
                     ratios.size(), median(ratios), *lo, *hi);
}

// The document test compares this text exactly, so a change in wording, number format or row order
// calls for regenerating the document.
std::string render_table(const std::vector<Comparison>& rows) {
  std::string out =
      "| GPU (as measured) | Device name read | GB/s | Model | Quant | Measured t/s | "
      "vantor t/s | vantor ÷ measured |\n"
      "|---|---|---:|---|---|---:|---:|---:|\n";
  std::vector<double> all, q4, f16;
  std::string left_out;
  for (const Comparison& c : rows) {
    // Rows that do not fit skip the ratio lists as well, so the summary lines cover just the rows
    // shown in the table.
    if (!c.fits()) {
      left_out += fmt::format("- {}, {} {}: needs {:.1f} GB, the GPUs hold {:.0f} GB\n", c.gpu,
                              c.model, c.quant, c.need_gb, c.pool_gb);
      continue;
    }
    std::string gbps = c.bandwidth ? fmt::format("{:g}", *c.bandwidth) : "—";
    out += fmt::format("| {} | {} | {} | {} | {} | {} | {:.1f} | {:.2f} |\n", c.gpu, c.device, gbps,
                       c.model, c.quant, c.measured_text, c.estimate, c.ratio());
    all.push_back(c.ratio());
    if (c.quant == "Q4_K_M") q4.push_back(c.ratio());
    if (c.quant == "F16") f16.push_back(c.ratio());
  }
  out += "\nvantor ÷ measured, rows that fit:\n\n";
  out += summary_line("All", all);
  out += summary_line("Q4_K_M", q4);
  out += summary_line("F16", f16);
  if (!left_out.empty())
    out +=
        "\nLeft out because the model does not fit in the GPUs' memory at the model's full "
        "context:\n\n" +
        left_out;
  return out;
}

constexpr std::string_view kBegin = "<!-- generated by scripts/update-estimates: begin -->\n";
constexpr std::string_view kEnd = "<!-- generated by scripts/update-estimates: end -->\n";

TEST(MeasuredSpeed, EstimatesDocumentShowsTheCurrentFigures) {
  const Loaded& l = measurements();
  ASSERT_TRUE(l.problems.empty()) << l.problems.front();
  // The default path reduces to docs/ESTIMATES.md; a directory set in VANTOR_FIXTURES must
  // likewise lie two levels below the one that holds docs.
  const std::filesystem::path doc =
      (std::filesystem::path(fixtures_dir()) / ".." / ".." / "docs" / "ESTIMATES.md")
          .lexically_normal();
  auto text = read_file(doc.string());
  ASSERT_TRUE(text) << "cannot read " << doc;
  auto begin = text->find(kBegin);
  auto end = text->find(kEnd);
  ASSERT_TRUE(begin != std::string::npos && end != std::string::npos && begin < end)
      << doc << " lacks the generated-table markers";
  // Steps past the marker, so that it stays in the kept prefix and out of the compared text.
  begin += kBegin.size();
  const std::string table = render_table(l.rows);

  if (get_env("VANTOR_UPDATE_ESTIMATES")) {
    // Opening truncates the file, which is harmless only because its text was read in full above.
    // Binary mode keeps line feeds unchanged on Windows.
    std::ofstream out(doc, std::ios::binary);
    out << text->substr(0, begin) << table << text->substr(end);
    // Flushing inside the check makes a failed open or write show up here instead of being lost in
    // the destructor.
    EXPECT_TRUE(out.flush()) << "cannot write " << doc;
    return;
  }
  EXPECT_EQ(text->substr(begin, end - begin), table)
      << doc << " is out of date; run scripts/update-estimates";
}

}  // namespace
}  // namespace vantor
