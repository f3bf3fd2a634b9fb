#include "hardware/gpu_tables.hpp"

#include <utf8proc.h>

#include <initializer_list>

#include "util/text.hpp"

namespace vantor {
namespace {

constexpr bool kWord = true;
constexpr double kUnsaid = 0.0;  // the row does not state this fact

constexpr GpuFacts card(std::string_view pattern, double memory_gb, double bandwidth_gbps,
                        bool whole_word = false) {
  return {pattern, memory_gb, bandwidth_gbps, whole_word, std::nullopt, false};
}

constexpr GpuFacts family(std::string_view pattern, double memory_gb,
                          std::optional<GpuBackend> backend) {
  return {pattern, memory_gb, kUnsaid, false, backend, true};
}

// Searched in order and, for each fact, the first matching row that states it
// wins, so a name comes before the shorter names it contains ("4070 ti super"
// before "4070 ti" before "4070", "5090 laptop" before "5090", "w7900" before
// "7900"). Columns: pattern, memory per card in GB, bandwidth in GB/s. Every
// bandwidth is the maker's published figure for that part, none fitted to
// measured speeds; memory is the maker's figure for the part the pattern
// names, or the most common configuration where a card shipped in several.
constexpr GpuFacts kGpuFacts[] = {
    // GeForce laptop GPUs share the desktop number but neither its memory nor
    // its bus: NVIDIA's laptop GPU pages (bus width times memory data rate).
    card("5090 laptop", 24, 896),
    card("5080 laptop", 16, 896),
    card("5070 ti laptop", 12, 672),
    card("5070 laptop", 8, 384),
    card("5060 laptop", 8, 384),
    card("4090 laptop", 16, 576),
    card("4080 laptop", 12, 432),
    card("4070 laptop", 8, 256),
    card("4060 laptop", 8, 256),
    card("4050 laptop", 6, 192),
    card("3080 ti laptop", 16, kUnsaid),
    card("3060 laptop", 6, kUnsaid),
    card("3050 ti laptop", 4, kUnsaid),
    card("3050 laptop", 4, kUnsaid),

    // GeForce desktop cards: NVIDIA's product pages.
    card("5090", 32, 1792),
    card("5080", 16, 960),
    card("5070 ti", 16, 896),
    card("5070", 12, 672),
    card("5060 ti", 16, 448),
    card("5060", 8, 256),
    card("4090", 24, 1008),
    card("4080 super", 16, 736),
    card("4080", 16, 717),
    card("4070 ti super", 16, 672),  // the Ti SUPER moved to the 4080's 16 GB die
    card("4070 ti", 12, 504),
    card("4070 super", 12, 504),
    card("4070", 12, 504),
    card("4060 ti", 16, 288),
    card("4060", 8, 272),
    card("3090 ti", 24, 1008),
    card("3090", 24, 936),
    card("3080 ti", 12, 912),
    card("3080", 10, 760),
    card("3070 ti", 8, 608),
    card("3070", 8, 448),
    card("3060 ti", 8, 448),
    card("3060", 12, 360),
    card("2080 ti", 11, 616),
    card("2080 super", 8, 496),
    card("2080", 8, 448),
    card("2070 super", 8, 448),
    card("2070", 8, 448),
    card("2060 super", 8, 448),
    card("2060", 6, 336),
    card("1660 ti", 6, 288),
    card("1660 super", 6, 336),
    card("1660", 6, 192),
    card("1650 super", 4, 192),
    card("1650", 4, 128),
    card("titan rtx", 24, 672),

    // NVIDIA data-centre GPUs: NVIDIA's datasheets. nvidia-smi names the SXM
    // parts "H100 80GB HBM3" and "A100-SXM4-80GB"; the PCIe parts carry slower
    // memory. GH200 with 96 GB HBM3 prints as "GH200 480GB", the HBM3e one as
    // "GH200 144G HBM3e". H200 SXM and NVL share 4.8 TB/s. V100 shipped with
    // 16 and 32 GB alike, so its rows leave the memory to nvidia-smi.
    card("gh200 144g", 144, 4900),
    card("gh200", 96, 4000),
    card("gb200", 186, 8000),
    card("gb10", 128, 273, kWord),  // DGX Spark's unified LPDDR5X
    card("gb20", 128, kUnsaid),
    card("b200", 180, 8000, kWord),
    card("b100", 180, 8000, kWord),
    card("h200", 141, 4800),
    card("h100 sxm", 80, 3350),
    card("h100 80gb hbm3", 80, 3350),
    card("h100 nvl", 94, 3900),
    card("h100 pcie", 80, 2039),
    card("h100", 80, 2039),
    card("h800 pcie", 80, 2039),
    card("h800", 80, 3350),
    card("h20", 96, 4000, kWord),
    card("a100 sxm4 40gb", 40, 1555),
    card("a100 sxm", 80, 2039),
    card("a100 80gb pcie", 80, 1935),
    card("a100 pcie 80gb", 80, 1935),
    card("a100 pcie 40gb", 40, 1555),
    card("a100", 80, 1555, kWord),
    card("l40s", 48, 864),
    card("l40", 48, 864),
    card("l20", 48, 864, kWord),
    card("l4", 24, 300, kWord),
    card("a10g", 24, 600),
    card("a10", 24, 600, kWord),
    card("a40", 48, 696, kWord),
    card("a30", 24, 933, kWord),
    card("a16", 16, 200, kWord),  // each of the board's four GPUs
    card("t4", 16, 320, kWord),
    card("v100s", 32, 1134),
    card("v100 sxm", kUnsaid, 900),
    card("v100", kUnsaid, 897),
    card("p100 pcie 12gb", 12, 549),
    card("p100", 16, 732, kWord),
    card("p40", 24, 346, kWord),

    // NVIDIA RTX workstation cards: the RTX Ampere and RTX Ada Generation
    // datasheets. The A2000 came with 6 GB, later also with 12 GB.
    card("a6000", 48, 768),
    card("a5000", 24, 768),
    card("a4500", 20, 640),
    card("a4000", 16, 448),
    card("a2000 12gb", 12, 288),
    card("a2000", 6, 288),
    // The RTX A1000: 8 GB on the desktop card, 4 GB (later also 6 GB) in laptops.
    card("a1000 6gb laptop", 6, kUnsaid),
    card("a1000 laptop", 4, kUnsaid),
    card("a1000", 8, kUnsaid),
    // The T400 came with 2 GB, later also with 4 GB; both on a 64-bit bus.
    card("t400 4gb", 4, 80),
    card("t400", 2, 80),
    card("rtx 6000 ada", 48, 960),
    card("rtx 5000 ada", 32, 576),
    card("rtx 4500 ada", 24, 432),
    card("rtx 4000 sff ada", 20, 280),
    card("rtx 4000 ada", 20, 360),
    card("rtx 2000 ada", 16, 224),

    // AMD Radeon, Radeon PRO and Instinct: AMD's product pages. Rows without a
    // bandwidth name a series whose cards the memory column covers.
    card("9070 xt", 16, 624),
    card("9070", 16, 488),  // the XT's 16 GB of GDDR6 on a cut-down chip
    card("9060 xt", 16, kUnsaid),
    card("9060", 8, kUnsaid),
    card("w7900", 48, 864),
    card("w7800", 32, 576),
    card("w6800", 32, kUnsaid),
    card("7900 xtx", 24, 960),
    card("7900 xt", 20, 800),
    card("7900 gre", 16, 576),
    card("7900", 20, kUnsaid),
    card("7800 xt", 16, 624),
    card("7800", 16, kUnsaid),
    card("7700 xt", 12, 432),
    card("7700", 12, kUnsaid),
    card("7600 xt", 16, 288),
    card("7600", 8, 288),
    card("6950 xt", 16, 576),
    card("6950", 16, kUnsaid),
    card("6900 xt", 16, 512),
    card("6900", 16, kUnsaid),
    card("6800 xt", 16, 512),
    card("6800", 16, 512),
    card("6750", 12, kUnsaid),
    card("6700 xt", 12, 384),
    card("6700", 12, kUnsaid),
    card("6650", 8, kUnsaid),
    card("6600 xt", 8, 256),
    card("6600", 8, 224),
    card("6500", 4, kUnsaid),
    card("5700 xt", 8, kUnsaid),
    card("5700", 8, kUnsaid),
    card("5600", 6, kUnsaid),
    card("5500", 4, kUnsaid),
    card("mi325x", 256, 6000),
    card("mi300x", 192, 5300),
    card("mi300a", 128, 5300),
    card("mi300", kUnsaid, 5300),
    card("mi250x", 128, 3277),
    card("mi250", 128, 3277),
    card("mi210", 64, 1638),
    card("mi100", 32, 1229),

    // AMD integrated graphics with a model number: the share of system memory
    // these parts are usually given.
    card("8060s", 32, kUnsaid),
    card("8050s", 24, kUnsaid),
    card("8060", 16, kUnsaid),
    card("8050", 12, kUnsaid),
    card("890m", 16, kUnsaid),
    card("880m", 12, kUnsaid),
    card("870m", 8, kUnsaid),
    card("860m", 8, kUnsaid),

    // Intel Arc and Data Center GPU Max: Intel's product pages (ARK). The
    // A770 figures are the 16 GB card's.
    card("a770", 16, 560, kWord),
    card("a750", 8, 512, kWord),
    card("a580", 8, 512, kWord),
    card("a380", 6, 186, kWord),
    card("b580", 12, 456, kWord),
    card("b570", 10, 380, kWord),
    card("gpu max 1550", 128, 3276.8),
    card("gpu max 1100", 48, 1228.8),

    // Apple silicon: Apple's unified-memory bandwidth per chip; the memory is
    // the machine's and is read from the system instead.
    card("m4 ultra", kUnsaid, 819),
    card("m4 max", kUnsaid, 546),
    card("m4 pro", kUnsaid, 273),
    card("m4", kUnsaid, 120, kWord),
    card("m3 ultra", kUnsaid, 800),
    card("m3 max", kUnsaid, 400),
    card("m3 pro", kUnsaid, 150),
    card("m3", kUnsaid, 100, kWord),
    card("m2 ultra", kUnsaid, 800),
    card("m2 max", kUnsaid, 400),
    card("m2 pro", kUnsaid, 200),
    card("m2", kUnsaid, 100, kWord),
    card("m1 ultra", kUnsaid, 800),
    card("m1 max", kUnsaid, 400),
    card("m1 pro", kUnsaid, 200),
    card("m1", kUnsaid, 68, kWord),

    // Vendors and product lines, when no card row knows the name: a cautious
    // memory for the line, and the backend a Windows adapter of that vendor
    // would use.
    family("nvidia", kUnsaid, GpuBackend::Cuda),
    family("geforce", kUnsaid, GpuBackend::Cuda),
    family("quadro", kUnsaid, GpuBackend::Cuda),
    family("tesla", kUnsaid, GpuBackend::Cuda),
    family("rtx", 8, GpuBackend::Cuda),
    family("gtx", 4, std::nullopt),
    family("rx ", 8, std::nullopt),
    family("amd", kUnsaid, GpuBackend::Vulkan),
    family("radeon", 8, GpuBackend::Vulkan),
    family("ati", kUnsaid, GpuBackend::Vulkan),
    family("intel", kUnsaid, GpuBackend::Sycl),
    family("arc", kUnsaid, GpuBackend::Sycl),
};

bool is_letter_or_number(utf8proc_int32_t cp) {
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

bool contains_any(std::string_view s, std::initializer_list<std::string_view> needles) {
  for (auto n : needles)
    if (contains(s, n)) return true;
  return false;
}

// Integrated Radeon graphics carry no model number and share system memory.
bool is_integrated_amd(std::string_view name) {
  return contains_any(name, {"radeon", "amd"}) &&
         !contains_any(name, {"rx ", "hd ", " r5 ", " r7 ", " r9 "}) &&
         contains_any(name, {"graphics", "igpu"});
}

// The first row of the wanted kind that matches and states the fact.
template <typename States>
const GpuFacts* first_stating(std::string_view normalized, bool family_rows, States states) {
  for (const GpuFacts& row : kGpuFacts)
    if (row.family == family_rows && states(row) && gpu_row_matches(normalized, row)) return &row;
  return nullptr;
}

}  // namespace

std::string normalize_gpu_name(std::string_view name) {
  const std::string lower = to_lower(name);
  std::string out;
  bool pending_space = false;
  for (std::size_t i = 0; i < lower.size();) {
    char32_t cp = 0;
    const std::size_t n = decode_utf8(lower, i, cp);
    const std::size_t len = n > 0 ? n : 1;
    if (n > 0 && is_letter_or_number(static_cast<utf8proc_int32_t>(cp))) {
      if (pending_space && !out.empty()) out.push_back(' ');
      pending_space = false;
      out.append(lower, i, len);
    } else {
      pending_space = true;
    }
    i += len;
  }
  return out;
}

// A whole-word pattern may be followed by a letter (a variant such as "a10g")
// but not by a digit, which would make it a different model number.
bool gpu_row_matches(std::string_view name, const GpuFacts& row) {
  for (auto at = name.find(row.pattern); at != std::string_view::npos;
       at = name.find(row.pattern, at + 1)) {
    if (!row.whole_word) return true;
    auto end = at + row.pattern.size();
    bool starts_word = at == 0 || !is_ascii_alnum(name[at - 1]);
    bool ends_number = end == name.size() || !is_ascii_digit(name[end]);
    if (starts_word && ends_number) return true;
  }
  return false;
}

double estimate_vram_gb(std::string_view name) {
  const std::string nm = normalize_gpu_name(name);
  auto states_memory = [](const GpuFacts& row) { return row.memory_gb > 0; };
  if (const GpuFacts* row = first_stating(nm, false, states_memory)) return row->memory_gb;
  if (is_integrated_amd(nm)) return 0.5;
  if (const GpuFacts* row = first_stating(nm, true, states_memory)) return row->memory_gb;
  return 0.0;
}

GpuBackend gpu_vendor_backend(std::string_view name) {
  const std::string nm = normalize_gpu_name(name);
  auto states_backend = [](const GpuFacts& row) { return row.backend.has_value(); };
  if (const GpuFacts* row = first_stating(nm, true, states_backend)) return *row->backend;
  return GpuBackend::Vulkan;
}

std::optional<double> gpu_memory_bandwidth_gbps(std::string_view gpu_name) {
  // Every model of an analysis asks about the same GPU; remember the last answer.
  thread_local std::string last_name;
  thread_local std::optional<double> last_gbps;
  thread_local bool primed = false;
  if (primed && last_name == gpu_name) return last_gbps;

  auto states_bandwidth = [](const GpuFacts& row) { return row.bandwidth_gbps > 0; };
  const GpuFacts* row = first_stating(normalize_gpu_name(gpu_name), false, states_bandwidth);
  last_name.assign(gpu_name);
  last_gbps = row ? std::optional<double>(row->bandwidth_gbps) : std::nullopt;
  primed = true;
  return last_gbps;
}

std::span<const GpuFacts> gpu_facts_table() { return kGpuFacts; }

}  // namespace vantor
