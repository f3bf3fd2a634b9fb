#include "analysis/gpu_bandwidth.hpp"

#include <string>

#include "analysis/fit_vocabulary.hpp"

namespace vantor {

namespace {

constexpr bool kWord = true;

// Searched in order and the first hit wins, so a name comes before the shorter
// names it contains ("4070 ti super" before "4070 ti" before "4070", "5090
// laptop" before "5090"). Every figure is the maker's published memory
// bandwidth for that part; none is fitted to measured speeds.
constexpr GpuBandwidth kBandwidth[] = {
    // GeForce laptop GPUs share the desktop number but not its memory bus:
    // NVIDIA's laptop GPU pages (bus width times memory data rate).
    {"5090 laptop", 896},
    {"5080 laptop", 896},
    {"5070 ti laptop", 672},
    {"5070 laptop", 384},
    {"5060 laptop", 384},
    {"4090 laptop", 576},
    {"4080 laptop", 432},
    {"4070 laptop", 256},
    {"4060 laptop", 256},
    {"4050 laptop", 192},

    // GeForce desktop cards: NVIDIA's product pages.
    {"5090", 1792},
    {"5080", 960},
    {"5070 ti", 896},
    {"5070", 672},
    {"5060 ti", 448},
    {"5060", 256},
    {"4090", 1008},
    {"4080 super", 736},
    {"4080", 717},
    {"4070 ti super", 672},
    {"4070 ti", 504},
    {"4070 super", 504},
    {"4070", 504},
    {"4060 ti", 288},
    {"4060", 272},
    {"3090 ti", 1008},
    {"3090", 936},
    {"3080 ti", 912},
    {"3080", 760},
    {"3070 ti", 608},
    {"3070", 448},
    {"3060 ti", 448},
    {"3060", 360},
    {"2080 ti", 616},
    {"2080 super", 496},
    {"2080", 448},
    {"2070 super", 448},
    {"2070", 448},
    {"2060 super", 448},
    {"2060", 336},
    {"1660 ti", 288},
    {"1660 super", 336},
    {"1660", 192},
    {"1650 super", 192},
    {"1650", 128},
    {"titan rtx", 672},

    // NVIDIA data-centre GPUs: NVIDIA's datasheets. nvidia-smi names the SXM
    // parts "H100 80GB HBM3" and "A100-SXM4-80GB"; the PCIe parts carry slower
    // memory. GH200 with 96 GB HBM3 prints as "GH200 480GB", the HBM3e one as
    // "GH200 144G HBM3e". H200 SXM and NVL share 4.8 TB/s.
    {"gh200 144g", 4900},
    {"gh200", 4000},
    {"gb200", 8000},
    {"gb10", 273, kWord},  // DGX Spark's unified LPDDR5X
    {"b200", 8000, kWord},
    {"b100", 8000, kWord},
    {"h200", 4800},
    {"h100 sxm", 3350},
    {"h100 80gb hbm3", 3350},
    {"h100 nvl", 3900},
    {"h100 pcie", 2039},
    {"h100", 2039},
    {"h800 pcie", 2039},
    {"h800", 3350},
    {"h20", 4000, kWord},
    {"a100 sxm4 40gb", 1555},
    {"a100 sxm", 2039},
    {"a100 80gb pcie", 1935},
    {"a100 pcie 80gb", 1935},
    {"a100", 1555, kWord},
    {"l40s", 864},
    {"l40", 864},
    {"l20", 864, kWord},
    {"l4", 300, kWord},
    {"a10g", 600},
    {"a10", 600, kWord},
    {"a40", 696, kWord},
    {"a30", 933, kWord},
    {"a16", 200, kWord},  // each of the board's four GPUs
    {"t4", 320, kWord},
    {"v100s", 1134},
    {"v100 sxm", 900},
    {"v100", 897},
    {"p100 pcie 12gb", 549},
    {"p100", 732, kWord},
    {"p40", 346, kWord},

    // NVIDIA RTX workstation cards: the RTX Ampere and RTX Ada Generation
    // datasheets.
    {"a6000", 768},
    {"a5000", 768},
    {"a4500", 640},
    {"a4000", 448},
    {"a2000", 288},
    {"rtx 6000 ada", 960},
    {"rtx 5000 ada", 576},
    {"rtx 4500 ada", 432},
    {"rtx 4000 sff ada", 280},
    {"rtx 4000 ada", 360},
    {"rtx 2000 ada", 224},

    // AMD Radeon, Radeon PRO and Instinct: AMD's product pages.
    {"9070 xt", 624},
    {"9070", 488},
    {"7900 xtx", 960},
    {"7900 xt", 800},
    {"7900 gre", 576},
    {"7800 xt", 624},
    {"7700 xt", 432},
    {"7600", 288},
    {"6950 xt", 576},
    {"6900 xt", 512},
    {"6800 xt", 512},
    {"6800", 512},
    {"6700 xt", 384},
    {"6600 xt", 256},
    {"6600", 224},
    {"w7900", 864},
    {"w7800", 576},
    {"mi325x", 6000},
    {"mi300x", 5300},
    {"mi300a", 5300},
    {"mi300", 5300},
    {"mi250x", 3277},
    {"mi250", 3277},
    {"mi210", 1638},
    {"mi100", 1229},

    // Intel Arc and Data Center GPU Max: Intel's product pages (ARK). The
    // A770 figure is the 16 GB card's.
    {"a770", 560, kWord},
    {"a750", 512, kWord},
    {"a580", 512, kWord},
    {"a380", 186, kWord},
    {"b580", 456, kWord},
    {"b570", 380, kWord},
    {"gpu max 1550", 3276.8},
    {"gpu max 1100", 1228.8},

    // Apple silicon: Apple's unified-memory bandwidth per chip.
    {"m4 ultra", 819},
    {"m4 max", 546},
    {"m4 pro", 273},
    {"m4", 120, kWord},
    {"m3 ultra", 800},
    {"m3 max", 400},
    {"m3 pro", 150},
    {"m3", 100, kWord},
    {"m2 ultra", 800},
    {"m2 max", 400},
    {"m2 pro", 200},
    {"m2", 100, kWord},
    {"m1 ultra", 800},
    {"m1 max", 400},
    {"m1 pro", 200},
    {"m1", 68, kWord},
};

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// A whole-word needle may be followed by a letter (a variant such as "a10g")
// but not by a digit, which would make it a different model number.
bool matches(std::string_view name, const GpuBandwidth& row) {
  for (auto at = name.find(row.needle); at != std::string_view::npos;
       at = name.find(row.needle, at + 1)) {
    if (!row.whole_word) return true;
    auto end = at + row.needle.size();
    bool starts_word = at == 0 || !is_ascii_alnum(name[at - 1]);
    bool ends_number = end == name.size() || !is_ascii_digit(name[end]);
    if (starts_word && ends_number) return true;
  }
  return false;
}

// The name as the table reads it; see the header.
std::string bandwidth_match_name(std::string_view gpu_name) {
  std::string lower = lower_for_matching(gpu_name);
  std::string out;
  out.reserve(lower.size());
  for (char c : lower) {
    if (c == '-' || c == '_') c = ' ';
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace

std::optional<double> gpu_memory_bandwidth_gbps(std::string_view gpu_name) {
  // Every model of an analysis asks about the same GPU; remember the last answer.
  thread_local std::string last_name;
  thread_local std::optional<double> last_gbps;
  thread_local bool primed = false;
  if (primed && last_name == gpu_name) return last_gbps;

  const std::string nm = bandwidth_match_name(gpu_name);
  std::optional<double> found;
  for (const GpuBandwidth& row : kBandwidth) {
    if (!matches(nm, row)) continue;
    found = row.gbps;
    break;
  }
  last_name.assign(gpu_name);
  last_gbps = found;
  primed = true;
  return found;
}

std::span<const GpuBandwidth> gpu_bandwidth_table() { return kBandwidth; }

}  // namespace vantor
