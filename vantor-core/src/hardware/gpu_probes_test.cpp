/*
 * Checks the accelerator probes in two layers. The parser and merge tests feed recorded or
 * hand-written tool output straight into the functions, while the detect_gpus tests fill a
 * FakeHost with program results, files, directories and environment variables, then inspect both
 * the groups returned and the commands run. Groups are compared as text from describe, in the form
 * name|memory in GB|xcount|dedicated or unified|backend, where "none" means unknown memory and
 * differs from "0.000". Tests share no mutable state, since each builds its own fake host.
 */
#include "hardware/gpu_probes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <random>
#include <set>

#include "fake_probe_host.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

using testkit::describe;
using testkit::exits;
using testkit::FakeHost;
using testkit::prints;
using testkit::recorded;
using Lines = std::vector<std::string>;

// These strings are keys into FakeHost::programs and must equal the program and its arguments
// joined by single spaces. If the flags in the probe change, the lookup no longer matches and the
// string here has to change with them.
const std::string kPrimary =
    "nvidia-smi --query-gpu=addressing_mode,memory.total,name --format=csv,noheader,nounits";
// Differs from kPrimary by the missing addressing_mode field, so its lines have two fields and
// cannot mark a card as ATS.
const std::string kFallback =
    "nvidia-smi --query-gpu=memory.total,name --format=csv,noheader,nounits";
// The pipe between name and memory is what parse_powershell_adapters splits on, so this text and
// that parser have to stay in step.
const std::string kPowershell =
    "powershell -NoProfile -Command Get-CimInstance Win32_VideoController | Select-Object "
    "Name,AdapterRAM | ForEach-Object { $_.Name + '|' + $_.AdapterRAM }";
// The name is asked for first but comes back last, as the header Node,AdapterRAM,Name in the WMIC
// test shows. That is what lets a name containing commas run to the end of its line.
const std::string kWmic = "wmic path win32_VideoController get Name,AdapterRAM /format:csv";

// Table test for both nvidia-smi parsers. Each row goes through one of them and the groups are
// compared as text, so name, memory, count, sharing and backend are all pinned at once.
TEST(NvidiaParsers, GroupCardsByName) {
  struct Case {
    const char* what;
    std::string output;
    // Chooses the parser: true for three-field lines with the addressing mode, false for two-field
    // lines.
    bool primary;
    Lines expected;
  };
  // Memory arrives in MiB and is divided by 1024, so 24564 becomes 23.988 and 12000 becomes
  // 11.719. In the two-line "Card" row the group keeps the larger 12000, counts both cards and
  // turns unified because one line says ATS. An empty name becomes "NVIDIA GPU", and a zero or
  // [N/A] figure falls back on the name estimate, which may itself be unknown.
  const Case cases[] = {
      {"two identical cards and one without memory",
       recorded("nvidia-smi-primary-workstation.txt"),
       true,
       {"NVIDIA GeForce RTX 4090|23.988|x2|dedicated|Cuda",
        "NVIDIA RTX A2000|6.000|x1|dedicated|Cuda"}},
      {"ATS card takes system memory",
       recorded("nvidia-smi-primary-ats.txt"),
       true,
       {"NVIDIA GH200 480GB|480.000|x1|unified|Cuda"}},
      {"zero memory falls back on the name",
       "None, 0, NVIDIA GeForce RTX 3090\n",
       true,
       {"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda"}},
      {"unknown card without memory",
       "None, [N/A], \n",
       true,
       {"NVIDIA GPU|none|x1|dedicated|Cuda"}},
      {"larger memory of a name wins, any ATS card marks the group",
       "None, 8000, Card\r\nATS, 12000, Card\n",
       true,
       {"Card|11.719|x2|unified|Cuda"}},
      {"lines with fewer than three fields", "None, 24564\n\n   \n", true, {}},
      {"fallback recording",
       recorded("nvidia-smi-fallback.txt"),
       false,
       {"NVIDIA GeForce RTX 2080 Ti|11.000|x1|dedicated|Cuda",
        "NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda"}},
      {"fallback line with memory only", "12288\n", false, {"NVIDIA GPU|12.000|x1|dedicated|Cuda"}},
  };
  // The second argument is 480 GB written in MiB, 491520. It is passed for every primary row, yet
  // only shows up for the ATS card without a memory figure; the other cards without one get an
  // estimate or none.
  for (const auto& c : cases) {
    auto groups =
        c.primary ? parse_nvidia_primary(c.output, 480.0 * 1024) : parse_nvidia_fallback(c.output);
    EXPECT_EQ(describe(groups), c.expected) << c.what;
  }
}

// Covers the two rocm-smi answers separately and combined. rocm_group has to yield one AMD group
// even when either answer is useless.
TEST(RocmParsers, ReadMemoryAndProductName) {
  const std::string meminfo = recorded("rocm-smi-meminfo.txt");
  const std::string names = recorded("rocm-smi-productname.txt");
  // A successful run that lists no totals. With a name the memory is estimated from it (24.000),
  // without one it stays unknown rather than becoming zero.
  const std::string no_memory =
      "==== ROCm System Management Interface ====\n=== End of ROCm SMI Log ===\n";
  // Two cards of different size, to show that the group takes the larger total and not the sum:
  // 25753026560 bytes divided by 1024 three times is 23.984. The "Total Used" line must not count
  // as a third card.
  const std::string two_cards =
      "GPU[0] : VRAM Total Memory (B): 17163091968\nGPU[1] : VRAM Total Memory (B): 25753026560\n"
      "GPU[1] : VRAM Total Used Memory (B): 25753026560\n";
  EXPECT_EQ(describe(rocm_group(meminfo, names)), "Radeon RX 7900 XTX|23.984|x1|dedicated|Rocm");
  EXPECT_EQ(describe(rocm_group(no_memory, std::nullopt)), "AMD GPU|none|x1|dedicated|Rocm");
  EXPECT_EQ(describe(rocm_group(no_memory, names)), "Radeon RX 7900 XTX|24.000|x1|dedicated|Rocm");
  EXPECT_EQ(describe(rocm_group(two_cards, std::nullopt)), "AMD GPU|23.984|x2|dedicated|Rocm");

  struct Case {
    const char* output;
    // Empty optional means that no line yields a name, which is distinct from a label with an
    // empty value: that one is passed over and the search goes on to the next line.
    std::optional<std::string> name;
  };
  const Case product_lines[] = {
      {"GPU[0]\t\t: Card Series: \t\tRadeon RX 7900 XTX", "Radeon RX 7900 XTX"},  // label: value
      {"Card series:\t\tRadeon RX 6800 XT", "Radeon RX 6800 XT"},                 // one colon only
      {"GPU[0] : Card Series:   \nGPU[0] : Card Model: 0x744c", "0x744c"},  // empty value skipped
      {"GPU[0] : Card Model: Navi 31: XTX", "Navi 31: XTX"},                // rest of the line
      {"Card Series Radeon RX 7600\nGPU[0] : Card Vendor: AMD",
       std::nullopt},  // no colon, no label
  };
  for (const auto& c : product_lines)
    EXPECT_EQ(parse_rocm_product_name(c.output), c.name) << c.output;

  // A zero total is dropped instead of counted as a card, and the match ignores case and does not
  // need the usual punctuation.
  EXPECT_EQ(parse_rocm_vram_totals("GPU[0] : VRAM Total Memory (B): 0\nvram total 123 bytes\n"),
            (std::vector<std::uint64_t>{123}));
}

// Follows an adapter from a printed line to a candidate and then into the merged list. The backend
// is derived from the name: Cuda for NVIDIA, Sycl for Intel, Vulkan for the rest, including AMD
// cards, which get Rocm when rocm-smi reports them.
TEST(WindowsAdapters, ParseMergeAndEstimateCappedMemory) {
  struct Case {
    const char* name;
    std::uint64_t bytes;
    const char* expected;
  };
  // The Windows memory field tops out around 4 GB, so 4293918720 bytes (4095 MiB) on an RTX 3090
  // gives way to the estimate of 24. An implausibly small 50000000 does too, while 1073741824 on
  // the Intel adapter is kept as 1.000. Zero bytes with a name that has no estimate leaves the
  // memory unknown.
  const Case adapters[] = {
      {"NVIDIA GeForce RTX 3090", 4293918720, "NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda"},
      {"AMD Radeon RX 6600", 8589934592, "AMD Radeon RX 6600|8.000|x1|dedicated|Vulkan"},
      {"NVIDIA GeForce GTX 1650", 4294967296, "NVIDIA GeForce GTX 1650|4.000|x1|dedicated|Cuda"},
      {"NVIDIA GeForce RTX 4090", 50000000, "NVIDIA GeForce RTX 4090|24.000|x1|dedicated|Cuda"},
      {"Intel(R) UHD Graphics 770", 1073741824,
       "Intel(R) UHD Graphics 770|1.000|x1|dedicated|Sycl"},
      {"Mystery Adapter", 0, "Mystery Adapter|none|x1|dedicated|Vulkan"},
  };
  for (const auto& a : adapters) EXPECT_EQ(describe(windows_adapter(a.name, a.bytes)), a.expected);

  EXPECT_EQ(describe(parse_powershell_adapters(recorded("powershell-adapters.txt"))),
            (Lines{"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
                   "Intel(R) UHD Graphics 770|1.000|x1|dedicated|Sycl"}));
  // A line without a name and a virtual adapter are both dropped. A missing memory figure does not
  // drop the line; the name estimate of 8 is used.
  EXPECT_EQ(describe(parse_powershell_adapters("|123\nVirtual GPU|99\nRadeon RX 7600|\n")),
            (Lines{"Radeon RX 7600|8.000|x1|dedicated|Vulkan"}));
  EXPECT_EQ(describe(parse_wmic_adapters(recorded("wmic-adapters.txt"))),
            (Lines{"AMD Radeon RX 6600|8.000|x1|dedicated|Vulkan"}));
  // Everything after the second comma belongs to the name, so ", OC" survives. The header is
  // skipped and "PC,1" is dropped for having too few fields.
  EXPECT_EQ(describe(parse_wmic_adapters(
                "Node,AdapterRAM,Name\nPC,4293918720,NVIDIA RTX 3090, OC\nPC,1\n")),
            (Lines{"NVIDIA RTX 3090, OC|24.000|x1|dedicated|Cuda"}));

  // The starting entry covers the first two candidates: one has the same name, the other is a
  // shorter piece of it in lower case. The upper-case Arc is dropped because the Arc just appended
  // covers it, so candidates must be checked against the growing list and not only against the
  // entries present at the start.
  std::vector<GpuInfo> gpus = {{24.0, "NVIDIA GeForce RTX 3090", 1, false, GpuBackend::Cuda}};
  merge_adapter_candidates(gpus, {windows_adapter("NVIDIA GeForce RTX 3090", 4293918720),
                                  windows_adapter("nvidia geforce rtx", 0),
                                  windows_adapter("Intel(R) Arc(TM) A380 Graphics", 0),
                                  windows_adapter("INTEL(R) ARC(TM) A380 GRAPHICS", 0)});
  EXPECT_EQ(describe(gpus), (Lines{"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
                                   "Intel(R) Arc(TM) A380 Graphics|6.000|x1|dedicated|Sycl"}));
}

// Both adjustments replace the memory with total system memory and set the unified flag, since the
// GPU has no memory of its own there.
TEST(SharedMemoryAdjustments, RyzenAiAndGraceBlackwell) {
  const double ram = 64.0;
  const std::string ryzen = "AMD Ryzen AI 9 HX 370 w/ Radeon 890M";
  // With no AMD entry to correct, a group is added, named after the processor with " (integrated)"
  // appended.
  std::vector<GpuInfo> none;
  apply_ryzen_ai(none, ryzen, ram);
  EXPECT_EQ(describe(none), (Lines{ryzen + " (integrated)|64.000|x1|unified|Vulkan"}));

  // When an AMD entry exists it is rewritten in place, 16 to 64, and nothing is added. The NVIDIA
  // card beside it must keep its own 24.
  std::vector<GpuInfo> listed = {{24.0, "NVIDIA GeForce RTX 4090", 1, false, GpuBackend::Cuda},
                                 {16.0, "AMD Radeon 890M Graphics", 1, false, GpuBackend::Vulkan}};
  apply_ryzen_ai(listed, ryzen, ram);
  EXPECT_EQ(describe(listed), (Lines{"NVIDIA GeForce RTX 4090|24.000|x1|dedicated|Cuda",
                                     "AMD Radeon 890M Graphics|64.000|x1|unified|Vulkan"}));

  // A Ryzen without "AI" in its name must leave the list alone, or every desktop processor of that
  // family would gain a group.
  std::vector<GpuInfo> desktop;
  apply_ryzen_ai(desktop, "AMD Ryzen 9 7950X", ram);
  EXPECT_TRUE(desktop.empty());

  // The reported 128 gives way to the 119.5 passed in, and the unrelated entry keeps its unknown
  // memory.
  std::vector<GpuInfo> spark = {{128.0, "NVIDIA GB10", 1, false, GpuBackend::Cuda},
                                {std::nullopt, "Other", 1, false, GpuBackend::Vulkan}};
  apply_grace_blackwell(spark, 119.5);
  EXPECT_EQ(describe(spark),
            (Lines{"NVIDIA GB10|119.500|x1|unified|Cuda", "Other|none|x1|dedicated|Vulkan"}));
}

TEST(SmallProbeParsers, LspciAppleAndAscend) {
  EXPECT_TRUE(lspci_shows_intel_arc(recorded("lspci-arc.txt")));
  EXPECT_FALSE(lspci_shows_intel_arc(recorded("lspci-plain.txt")));
  // Both words have to be on the same line; a search over the whole listing would accept this
  // text.
  EXPECT_FALSE(lspci_shows_intel_arc("Arc on one line\nIntel on another\n"));

  EXPECT_TRUE(shows_apple_silicon(recorded("system_profiler-displays.txt")));
  EXPECT_FALSE(shows_apple_silicon("      Chipset Model: AMD Radeon Pro 5500M\n"));

  EXPECT_EQ(parse_npu_ids(recorded("npu-smi-list.txt")), (Lines{"0", "1"}));
  // Without a colon to split on, the whole line is taken as the identifier.
  EXPECT_EQ(parse_npu_ids("NPU ID 7\n"), (Lines{"NPU ID 7"}));
  EXPECT_DOUBLE_EQ(parse_npu_hbm_gb(recorded("npu-smi-memory.txt")), 64.0);
  // The first capacity line decides. Its unreadable value gives 0, and the 32768 on the next line
  // is not tried.
  EXPECT_DOUBLE_EQ(parse_npu_hbm_gb("HBM Capacity(MB) : N/A\nHBM Capacity(MB) : 32768\n"), 0.0);
  EXPECT_DOUBLE_EQ(parse_npu_hbm_gb(""), 0.0);
}

// Parsing keeps repeated names because merging counts them: two identical names mean two cards in
// one group.
TEST(Vulkan, DeviceNamesAndMerging) {
  EXPECT_EQ(parse_vulkan_device_names(recorded("vulkaninfo-summary.txt")),
            (Lines{"NVIDIA GeForce RTX 4090", "NVIDIA GeForce RTX 4090",
                   "Intel(R) UHD Graphics 770 (ADL-S GT1)"}));
  EXPECT_EQ(parse_vulkan_device_names(recorded("vulkaninfo-full.txt")),
            (Lines{"AMD Radeon RX 7800 XT (RADV NAVI32)"}));
  // Covers the names that must be left out: software rasterizers under either spelling of the
  // label, an empty value, closing and opening parentheses in the wrong order, and an empty pair.
  EXPECT_EQ(parse_vulkan_device_names("deviceName = llvmpipe (LLVM 15.0.6, 256 bits)\n"
                                      "DEVICENAME = SwiftShader Device (Subzero)\n"
                                      "deviceName =\nGPU id : 0 )oops(\nGPU id : 1 ()\n"),
            Lines{});

  // A card nvidia-smi already reported is not listed again, even spelled differently.
  std::vector<GpuInfo> gpus = {
      {24.0, "NVIDIA GeForce RTX 4090 (Laptop)", 1, false, GpuBackend::Cuda}};
  // The existing entry matches after normalizing, which disregards case and parentheses. New
  // groups come out sorted by name, Alpha before Zeta although Zeta was listed first, and the
  // repeated Zeta is counted as x2.
  merge_vulkan_devices(gpus,
                       {"Zeta GPU", "nvidia geforce rtx 4090 laptop", "Alpha GPU", "Zeta GPU"});
  EXPECT_EQ(describe(gpus),
            (Lines{"NVIDIA GeForce RTX 4090 (Laptop)|24.000|x1|dedicated|Cuda",
                   "Alpha GPU|none|x1|dedicated|Vulkan", "Zeta GPU|none|x2|dedicated|Vulkan"}));
}

// A, B and D tie at zero and must keep their input order. Comparing the optionals directly would
// rank an empty one below 0.0 and move B ahead of A.
TEST(SortGpus, LargestFirstStableWithUnknownAsZero) {
  std::vector<GpuInfo> gpus = {
      {std::nullopt, "A"}, {0.0, "B"}, {8.0, "C"}, {std::nullopt, "D"}, {24.0, "E"}};
  sort_gpus(gpus);
  Lines names;
  for (const auto& g : gpus) names.push_back(g.name);
  EXPECT_EQ(names, (Lines{"E", "C", "A", "B", "D"}));
}

// --- detect_gpus: which programs run, in which order, and what each contributes ---

TEST(DetectGpus, NvidiaFallbackOnlyWhenPrimaryUnusable) {
  struct Case {
    const char* what;
    ProgramResult primary;
    // Checked against the recorded calls, because the groups alone cannot show that a needless
    // second query was made.
    bool fallback_runs;
    Lines expected;
  };
  // A non-zero exit, a program that does not start and invalid UTF-8 (0xC3 needs a continuation
  // byte, which 0x28 is not) each trigger the fallback. A clean exit with no cards does not. The
  // fallback groups are listed largest first, unlike the parser's own order, because detect_gpus
  // sorts its result.
  const Case cases[] = {
      {"driver rejects addressing mode",
       exits(6, recorded("nvidia-smi-bad-field.txt")),
       true,
       {"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
        "NVIDIA GeForce RTX 2080 Ti|11.000|x1|dedicated|Cuda"}},
      {"not installed",
       ProgramResult{},
       true,
       {"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
        "NVIDIA GeForce RTX 2080 Ti|11.000|x1|dedicated|Cuda"}},
      {"invalid UTF-8",
       prints("None, 24564, RTX \xC3\x28\n"),
       true,
       {"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
        "NVIDIA GeForce RTX 2080 Ti|11.000|x1|dedicated|Cuda"}},
      {"usable but nothing usable printed", prints("No devices were found\n"), false, {}},
      {"ATS card reads /proc/meminfo",
       prints(recorded("nvidia-smi-primary-ats.txt")),
       false,
       {"NVIDIA GH200 480GB|480.000|x1|unified|Cuda"}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    fake.programs[kPrimary] = c.primary;
    fake.programs[kFallback] = prints(recorded("nvidia-smi-fallback.txt"));
    // 503316480 kB divided by 1024 twice is 480 GB. The call below passes 16.0 as total memory, so
    // a result of 480.000 can only have come from this file.
    fake.files["/fake/meminfo"] = "MemTotal:       503316480 kB\nMemFree:  1 kB\n";
    auto gpus = detect_gpus(16.0, "Some CPU", fake.host());
    EXPECT_EQ(fake.ran(kFallback), c.fallback_runs) << c.what;
    EXPECT_EQ(describe(gpus), c.expected) << c.what;
  }
}

// The memory query acts as the gate: once it succeeds there is an AMD group, even with no totals
// and a failing name query.
TEST(DetectGpus, AmdGroupOnceMemoryQueryIsUsable) {
  FakeHost fake;
  fake.programs["rocm-smi --showmeminfo vram"] = prints("==== Memory Usage ====\n");
  fake.programs["rocm-smi --showproductname"] = exits(2, "");
  EXPECT_EQ(describe(detect_gpus(16.0, "CPU", fake.host())),
            (Lines{"AMD GPU|none|x1|dedicated|Rocm"}));

  // A failing exit discards the output although the text itself is good, and the name query is
  // then not made.
  FakeHost failing;
  failing.programs["rocm-smi --showmeminfo vram"] = exits(1, recorded("rocm-smi-meminfo.txt"));
  failing.programs["rocm-smi --showproductname"] = prints(recorded("rocm-smi-productname.txt"));
  EXPECT_TRUE(detect_gpus(16.0, "CPU", failing.host()).empty());
  EXPECT_FALSE(failing.ran("rocm-smi --showproductname"));
}

// PowerShell is asked first, and WMIC only when PowerShell leaves no adapter to consider.
TEST(DetectGpus, WindowsAdaptersPowerShellThenWmic) {
  FakeHost fake;
  // nvidia-smi and PowerShell both report this card. It must appear once, with the nvidia-smi
  // entry kept.
  fake.programs[kPrimary] = prints("None, 24576, NVIDIA GeForce RTX 3090\n");
  fake.programs[kPowershell] = prints(recorded("powershell-adapters.txt"));
  fake.programs[kWmic] = prints(recorded("wmic-adapters.txt"));
  EXPECT_EQ(describe(detect_gpus(32.0, "CPU", fake.host())),
            (Lines{"NVIDIA GeForce RTX 3090|24.000|x1|dedicated|Cuda",
                   "Intel(R) UHD Graphics 770|1.000|x1|dedicated|Sycl"}));
  EXPECT_FALSE(fake.ran(kWmic));

  // The basic display adapter is filtered out, which leaves PowerShell without candidates, so WMIC
  // is asked even though PowerShell ran successfully.
  FakeHost basic_only;
  basic_only.programs[kPowershell] = prints("Microsoft Basic Display Adapter|0\r\n");
  basic_only.programs[kWmic] = prints(recorded("wmic-adapters.txt"));
  EXPECT_EQ(describe(detect_gpus(32.0, "CPU", basic_only.host())),
            (Lines{"AMD Radeon RX 6600|8.000|x1|dedicated|Vulkan"}));
}

// An Intel card is accepted if sysfs gives it a non-zero memory size, or else if the PCI listing
// names an Arc. The Intel vendor id alone is not enough.
TEST(DetectGpus, IntelArcFromSysfsOrPciListing) {
  const std::string lspci = "lspci -nnD";
  const std::string flatpak = "flatpak-spawn --host lspci -nnD";
  struct Case {
    const char* what;
    // When false, the card files still exist but the directory has no listing, so the cards cannot
    // be discovered.
    bool drm_listed;
    std::optional<std::string> intel_vram;  // contents of the Intel card's mem_info_vram_total
    ProgramResult lspci, flatpak;
    ProgramResult powershell;
    Lines expected;
  };
  const ProgramResult arc = prints(recorded("lspci-arc.txt"));
  const ProgramResult plain = prints(recorded("lspci-plain.txt"));
  const ProgramResult missing;
  // 17179869184 bytes are 16 GB. Groups found through the PCI listing carry 0.000, not "none", as
  // their size is not known. In the last row both sources would report an Arc, but the Intel
  // adapter already listed from Windows suppresses it.
  const Case cases[] = {
      {"sysfs reports the memory",
       true,
       "17179869184\n",
       plain,
       missing,
       missing,
       {"Intel Arc|16.000|x1|dedicated|Sycl"}},
      {"sysfs without memory, lspci names it",
       true,
       "0\n",
       arc,
       missing,
       missing,
       {"Intel Arc|0.000|x1|dedicated|Sycl"}},
      {"no drm directory, lspci names it",
       false,
       std::nullopt,
       arc,
       missing,
       missing,
       {"Intel Arc|0.000|x1|dedicated|Sycl"}},
      {"lspci fails, flatpak host listing names it",
       false,
       std::nullopt,
       exits(1, ""),
       arc,
       missing,
       {"Intel Arc|0.000|x1|dedicated|Sycl"}},
      {"nothing names an Arc", true, std::nullopt, plain, missing, missing, {}},
      {"an Intel entry already listed",
       true,
       "17179869184\n",
       arc,
       missing,
       prints("Intel(R) UHD Graphics 770|1073741824\n"),
       {"Intel(R) UHD Graphics 770|1.000|x1|dedicated|Sycl"}},
  };
  for (const auto& c : cases) {
    FakeHost fake;
    if (c.drm_listed) fake.dirs["/fake/drm"] = {"card0", "card1", "renderD128", "version"};
    // An NVIDIA card with 24 GB sits beside the Intel one in sysfs. It must not appear in the
    // results, which shows that the vendor is checked before the memory is used.
    fake.files["/fake/drm/card0/device/vendor"] = "0x10de\n";
    fake.files["/fake/drm/card0/device/mem_info_vram_total"] = "25769803776\n";
    fake.files["/fake/drm/card1/device/vendor"] = "0x8086\n";
    if (c.intel_vram) fake.files["/fake/drm/card1/device/mem_info_vram_total"] = *c.intel_vram;
    fake.programs[lspci] = c.lspci;
    fake.programs[flatpak] = c.flatpak;
    fake.programs[kPowershell] = c.powershell;
    EXPECT_EQ(describe(detect_gpus(32.0, "CPU", fake.host())), c.expected) << c.what;
  }
}

// Apple groups take the total system memory and the processor name; each NPU becomes a group of
// its own instead of being counted together.
TEST(DetectGpus, AppleSiliconAndAscend) {
  FakeHost apple;
  apple.programs["system_profiler SPDisplaysDataType"] =
      prints(recorded("system_profiler-displays.txt"));
  EXPECT_EQ(describe(detect_gpus(96.0, "Apple M2 Max", apple.host())),
            (Lines{"Apple M2 Max|96.000|x1|unified|Metal"}));
  // "Apple" inside a longer word is enough for the processor name to be used. Without it, the
  // group gets the generic "Apple Silicon" name.
  EXPECT_EQ(describe(detect_gpus(96.0, "VirtualApple @ 2.50GHz processor", apple.host())),
            (Lines{"VirtualApple @ 2.50GHz processor|96.000|x1|unified|Metal"}));
  EXPECT_EQ(describe(detect_gpus(96.0, "Unknown CPU", apple.host())),
            (Lines{"Apple Silicon|96.000|x1|unified|Metal"}));

  FakeHost npu;
  // The stray 0xFF makes the list invalid UTF-8, yet its identifiers must still be read, in
  // contrast to nvidia-smi, where such output is rejected.
  npu.programs["npu-smi info -l"] = prints(recorded("npu-smi-list.txt") + "\xFF\n");
  npu.programs["npu-smi info -t memory -i 0"] = prints(recorded("npu-smi-memory.txt"));
  npu.programs["npu-smi info -t memory -i 1"] =
      exits(3, "");  // starts: still one NPU, size unknown
  EXPECT_EQ(
      describe(detect_gpus(16.0, "CPU", npu.host())),
      (Lines{"Ascend NPU|64.000|x1|dedicated|Ascend", "Ascend NPU|0.000|x1|dedicated|Ascend"}));

  // A failed listing yields no NPU even though its text holds identifiers and the memory query
  // would answer.
  FakeHost npu_list_fails;
  npu_list_fails.programs["npu-smi info -l"] = exits(1, recorded("npu-smi-list.txt"));
  npu_list_fails.programs["npu-smi info -t memory -i 0"] = prints(recorded("npu-smi-memory.txt"));
  EXPECT_TRUE(detect_gpus(16.0, "CPU", npu_list_fails.host()).empty());
}

// The PATH is searched for the program file before anything is started, and each of its
// directories may hold it.
TEST(DetectGpus, VulkanOnlyWhenFoundOnPath) {
  FakeHost fake;
  fake.env["PATH"] = "/opt/a:/opt/b";
  fake.files["/opt/b/vulkaninfo"] = "";
  // A failing --summary leads to a second run without arguments, whose longer output the same
  // parser reads.
  fake.programs["vulkaninfo --summary"] = exits(1, "unknown option\n");
  fake.programs["vulkaninfo"] = prints(recorded("vulkaninfo-full.txt"));
  EXPECT_EQ(describe(detect_gpus(16.0, "CPU", fake.host())),
            (Lines{"AMD Radeon RX 7800 XT (RADV NAVI32)|none|x1|dedicated|Vulkan"}));

  // The programs would still answer, but with /opt/b off the PATH they must not be run. Clearing
  // the calls keeps the first detection from satisfying the check.
  fake.env["PATH"] = "/opt/a";
  fake.calls.clear();
  EXPECT_TRUE(detect_gpus(16.0, "CPU", fake.host()).empty());
  EXPECT_FALSE(fake.ran("vulkaninfo --summary"));
}

// The fake answering from several threads at once, as the probes started
// ahead ask it.
ProbeHost locked(FakeHost& fake, std::mutex& mutex) {
  // Works on a copy, so the fake's own host stays unlocked. The mutex is held by reference and
  // must outlive the returned host.
  ProbeHost host = fake.host();
  // The original function is copied into the lambda before host.run is overwritten; calling
  // host.run from inside would refer back to this wrapper. The lock guards the fake's record of
  // calls, which several threads would otherwise change at once.
  host.run = [&mutex, run = host.run](const std::string& program,
                                      const std::vector<std::string>& args) {
    std::lock_guard lock(mutex);
    return run(program, args);
  };
  return host;
}

// Runs detection twice on the same fake, first asking directly and then through
// prefetching_probe_host, and expects equal groups with fewer program runs.
TEST(DetectGpus, ProbesStartedAheadGiveTheSameGroupsEachRunOnce) {
  FakeHost fake;
  fake.programs[kPrimary] = prints(recorded("nvidia-smi-primary-workstation.txt"));
  fake.programs["rocm-smi --showmeminfo vram"] = prints(recorded("rocm-smi-meminfo.txt"));
  fake.programs["rocm-smi --showproductname"] = prints(recorded("rocm-smi-productname.txt"));
  fake.programs["lspci -nnD"] = prints(recorded("lspci-plain.txt"));
  fake.programs["npu-smi info -l"] = prints(recorded("npu-smi-list.txt"));
  fake.programs["npu-smi info -t memory -i 0"] = prints(recorded("npu-smi-memory.txt"));
  fake.programs["vulkaninfo --summary"] = prints(recorded("vulkaninfo-summary.txt"));
  fake.env["PATH"] = "/bin";
  fake.files["/bin/vulkaninfo"] = "";
  fake.files["/fake/meminfo"] = "MemTotal: 65536000 kB\n";
  // Intel cards without a memory figure: the PCI listing is asked for once
  // per card and once more.
  fake.dirs["/fake/drm"] = {"card0", "card1"};
  fake.files["/fake/drm/card0/device/vendor"] = "0x8086\n";
  fake.files["/fake/drm/card1/device/vendor"] = "0x8086\n";
  std::mutex mutex;
  const ProbeHost base = locked(fake, mutex);

  const Lines one_by_one = describe(detect_gpus(64.0, "CPU", base));
  // A copy is needed because the record is cleared before the second detection. The three lspci
  // runs here prove that there is repetition for the second host to remove.
  const auto asked = fake.calls;
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "lspci -nnD"), 3);
  fake.calls.clear();
  const Lines ahead =
      describe(detect_gpus(64.0, "CPU", prefetching_probe_host(base, first_probe_commands())));
  EXPECT_EQ(ahead, one_by_one);
  EXPECT_GE(ahead.size(), 4u);  // NVIDIA, AMD, Ascend and Vulkan groups all found
  // Every command asked for ran once; the ones started ahead among them.
  std::set<std::string> distinct(asked.begin(), asked.end());
  // The set is sorted and free of duplicates, so equality with the sorted calls fails on a command
  // run twice, one left out, or one started ahead that detection does not ask for.
  std::vector<std::string> ran = fake.calls;
  std::sort(ran.begin(), ran.end());
  EXPECT_EQ(ran, std::vector<std::string>(distinct.begin(), distinct.end()));
}

// Ties first_probe_commands to the real order of detection; a probe added, removed or moved in one
// place but not the other fails here.
TEST(DetectGpus, FirstProbeCommandsAreWhatDetectionAsksFirst) {
  // With every program failing, detection asks each first probe, and in this order.
  FakeHost fake;
  // vulkaninfo has to be found on the PATH, otherwise its probe would not be asked and the lists
  // would differ.
  fake.env["PATH"] = "/bin";
  fake.files["/bin/vulkaninfo"] = "";
  (void)detect_gpus(16.0, "CPU", fake.host());
  std::vector<std::string> first;
  // Joins the words with single spaces, the same form in which the fake records its calls.
  for (const auto& command : first_probe_commands()) {
    std::string line;
    for (const auto& word : command) line += (line.empty() ? "" : " ") + word;
    first.push_back(line);
  }
  // Leaves out fallbacks and other dependent queries but keeps order and repeats, so the
  // comparison also requires each first probe to be asked exactly once.
  std::vector<std::string> asked;
  for (const auto& call : fake.calls)
    if (std::find(first.begin(), first.end(), call) != first.end()) asked.push_back(call);
  EXPECT_EQ(asked, first);
}

// Every probe answering with garbage: nothing crashes, and whatever comes out
// is a well-formed group with a writable name.
TEST(DetectGpus, SurvivesGarbageFromEveryProbe) {
  // The fixed seed gives the same bytes on each run, so a failure can be reproduced.
  std::mt19937 rng(20240611);
  auto random_bytes = [&](std::size_t n) {
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
    return s;
  };
  // Beyond noise and very long lines, these aim at single parsers: numbers too large for 64 bits,
  // a double near its upper limit, overlong and truncated UTF-8, empty fields and unbalanced
  // parentheses.
  const std::string outputs[] = {
      "",
      random_bytes(4096),
      std::string(2 << 20, 'x'),
      std::string(100000, ':') + "\n" + std::string(100000, ','),
      "NPU ID : \xFF\xFE\nHBM Capacity(MB) : 99999999999999999999999\ndeviceName = \xC0\xAF\n",
      "None, 1e308, \xE2\x82\n, , ,\n|||\nGPU id (((\n) ( GPU id : 0 (x\n",
      "Pages free: 18446744073709551615.\nPages inactive: 18446744073709551615.\n",
  };
  for (const auto& out : outputs) {
    // Status 0 sends the garbage to the parsers, and status 1 drives the paths taken after a
    // failure.
    for (int status : {0, 1}) {
      FakeHost fake;
      // Answers any command without an entry of its own, so every probe and fallback gets the same
      // garbage without being named here.
      fake.any_other_program = exits(status, out);
      fake.env["PATH"] = "/bin";
      fake.files["/bin/vulkaninfo"] = "";
      fake.files["/fake/meminfo"] = out;
      fake.dirs["/fake/drm"] = {"card0"};
      fake.files["/fake/drm/card0/device/vendor"] = "0x8086";
      fake.files["/fake/drm/card0/device/mem_info_vram_total"] = out;
      for (const auto& g : detect_gpus(8.0, "AMD Ryzen AI 9 365", fake.host())) {
        EXPECT_GE(g.count, 1u);
        EXPECT_TRUE(is_valid_utf8(g.name));
      }
    }
  }
}

}  // namespace
}  // namespace vantor
