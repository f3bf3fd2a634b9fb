/*
 * Checks the way from raw text to a finished profile: memory sizes typed by the user, the GPU
 * override, the record JSON, vm_stat counters, /proc parsing and the assembled profile. The
 * profile tests pass a hand-made snapshot and a FakeHost holding the program output of the case to
 * build_system_profile, so their results do not depend on the machine running them. The other
 * tests call one function each on literal or recorded input.
 */
#include "hardware/system_profile.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>

#include "fake_probe_host.hpp"
#include "fuzz_regressions.hpp"
#include "hardware/platform_snapshot.hpp"
#include "hardware/system_detection.hpp"

namespace vantor {
namespace {

using testkit::describe;
using testkit::exits;
using testkit::FakeHost;
using testkit::prints;
using testkit::recorded;
using Lines = std::vector<std::string>;

constexpr std::uint64_t kGiB = 1ull << 30;

// The values are given by position, so this must follow the order of the fields in GpuInfo.
GpuInfo gpu(std::optional<double> vram, std::string name, std::uint32_t count = 1,
            bool unified = false, GpuBackend backend = GpuBackend::Cuda) {
  return {vram, std::move(name), count, unified, backend};
}

// The JSON test spells these figures out in its expected text, so a change here must be made there
// too. The default processor is not an Apple one, which makes the backend CpuX86 when there is no
// GPU.
SystemProfile profile_with(std::vector<GpuInfo> gpus, std::string cpu = "AMD EPYC") {
  SystemProfile p;
  p.total_ram_gb = 64;
  p.available_ram_gb = 48.5;
  p.total_cpu_cores = 16;
  p.cpu_name = std::move(cpu);
  p.gpus = std::move(gpus);
  return p;
}

TEST(ParseMemorySize, AcceptedAndRejectedTexts) {
  // An empty second value means the text must be refused. "4 GBs" and "32G extra" fail because the
  // unit has to match as a whole, "." and "1.2.3G" because the number does not parse.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"32G", 32},    {"32000M", 31.25}, {"1.5T", 1536}, {"8gb", 8},      {" 12 ", 12},
      {"16 GiB", 16}, {".5t", 512},      {"24", 24},     {"2048 MiB", 2}, {"0", 0},
      {"1e3G", {}},   {"-4G", {}},       {"4 GBs", {}},  {"G", {}},       {"", {}},
      {".", {}},      {"1.2.3G", {}},    {"   ", {}},    {"12 k", {}},    {"32G extra", {}},
  };
  // Exact comparison works because the accepted sizes, such as 31.25 and 1536, have exact binary
  // forms.
  for (const auto& [text, gb] : cases) EXPECT_EQ(parse_memory_size(text), gb) << "'" << text << "'";
}

// Sizes that once got through: a number that parses but overflows to
// infinity once scaled by its unit ("1" and 306 zeros, then "T").
TEST(ParseMemorySize, FuzzRegressionInputsAreRefusedOrFinite) {
  // A stored input may be refused or accepted, so the loop checks only that an accepted size is
  // finite and not negative.
  for (const auto& input : testkit::fuzz_regressions("memory_size")) {
    auto gb = parse_memory_size(input.bytes);
    if (gb) {
      EXPECT_TRUE(std::isfinite(*gb) && *gb >= 0) << input.name << ": " << *gb;
    }
  }
  // 1e306 times 1024 is about 1.02e309, beyond the largest double of about 1.8e308. With "G" the
  // same digits are not scaled and stay valid.
  EXPECT_EQ(parse_memory_size("1" + std::string(306, '0') + "T"), std::nullopt);
  EXPECT_EQ(parse_memory_size("1" + std::string(306, '0') + "G"), 1e306);
}

TEST(WithGpuMemory, OverridesPrimaryOrAddsUserGroup) {
  auto x86 = with_gpu_memory(profile_with({}), 24);
  EXPECT_EQ(describe(x86.gpus), (Lines{"User-specified GPU|24.000|x1|dedicated|Cuda"}));
  EXPECT_TRUE(x86.has_gpu());
  EXPECT_EQ(x86.gpu_name(), "User-specified GPU");
  EXPECT_EQ(x86.gpu_count(), 1u);
  EXPECT_EQ(x86.total_gpu_vram_gb(), 24.0);
  EXPECT_EQ(x86.backend(), GpuBackend::Cuda);

  // The processor name decides the backend of the added group, so an Apple one gives Metal where
  // the case above gave Cuda.
  auto mac = with_gpu_memory(profile_with({}, "Apple M3 Pro"), 18);
  EXPECT_EQ(describe(mac.gpus), (Lines{"User-specified GPU|18.000|x1|dedicated|Metal"}));
  EXPECT_EQ(mac.backend(), GpuBackend::Metal);
  EXPECT_FALSE(mac.unified_memory());

  // Only the first group takes the new size: its count of 2 stays, which doubles 20 to a total of
  // 40, and the second group keeps its 16.
  auto two = with_gpu_memory(
      profile_with({gpu(24, "RTX 4090", 2), gpu(16, "Arc", 1, false, GpuBackend::Sycl)}), 20);
  EXPECT_EQ(describe(two.gpus),
            (Lines{"RTX 4090|20.000|x2|dedicated|Cuda", "Arc|16.000|x1|dedicated|Sycl"}));
  EXPECT_EQ(two.gpu_vram_gb(), 20.0);
  EXPECT_EQ(two.total_gpu_vram_gb(), 40.0);
  EXPECT_EQ(two.gpu_name(), "RTX 4090");
  EXPECT_EQ(two.gpu_count(), 2u);
}

TEST(SystemProfileJson, RecordFormInDeclarationOrder) {
  // The whole text is compared, so field order, nulls and number format all count.
  auto none = system_profile_to_json(profile_with({}));
  EXPECT_EQ(
      none.dump(),
      R"({"total_ram_gb":64.0,"available_ram_gb":48.5,"total_cpu_cores":16,"cpu_name":"AMD EPYC",)"
      R"("has_gpu":false,"gpu_vram_gb":null,"total_gpu_vram_gb":null,"gpu_name":null,)"
      R"("gpu_count":0,"unified_memory":false,"backend":"CpuX86","gpus":[]})");
  // An accelerator of unknown size is still listed, with null for its memory.
  auto one = system_profile_to_json(
      profile_with({gpu(std::nullopt, "Ascend NPU", 1, false, GpuBackend::Ascend)}));
  EXPECT_EQ(
      one["gpus"].dump(),
      R"([{"name":"Ascend NPU","vram_gb":null,"backend":"Ascend","count":1,"unified_memory":false}])");
  EXPECT_EQ(one["backend"], "Ascend");
}

TEST(VmStat, AvailableBytesFromPageCounters) {
  // The second text names no page size and gets the default of 16384. In the third the later
  // "Pages free" replaces the earlier one and the purgeable "x" is skipped, leaving 4096 × 2. In
  // the fourth the value ends at the second colon, and the inactive line has no colon and is
  // ignored, leaving 8192 × 3.
  const std::pair<std::string, double> cases[] = {
      {recorded("vm_stat.txt"), 16384.0 * (12000 + 30000 + 8000)},
      {"Virtual memory statistics\nPages free: 10.\nPages inactive: 5.\n", 16384.0 * 15},
      {"(page size of 4096 bytes)\nPages free: 1\nPages free: 2..\nPages purgeable: x\n",
       4096.0 * 2},
      {"(page size of +8192 bytes)\nPages free: 3: later\nPages inactive 4\n", 8192.0 * 3},
      {"(page size of lots bytes)\nPages free: 0.\n", 0.0},
      {"", 0.0},
  };
  for (const auto& [text, bytes] : cases)
    EXPECT_DOUBLE_EQ(parse_vm_stat_available_bytes(text), bytes) << text;
}

TEST(BuildSystemProfile, MemoryProcessorAndSummary) {
  struct Case {
    const char* what;
    PlatformSnapshot snapshot;
    // Left empty, the fake host gets no vm_stat entry, which stands for a machine without that
    // program.
    std::optional<ProgramResult> vm_stat;
    double available_gb;
    std::string cpu_name;
    GpuBackend backend;
  };
  // Wherever 25.6 is expected, vm_stat gave no usable figure and the estimate of 0.8 × 32 took its
  // place. The failing run prints good counters, so it is the exit code alone that rules it out.
  // In the last case the total is 0, so vm_stat is not asked although it would answer, and the
  // available figure stays 0.
  const Case cases[] = {
      {"available memory as reported",
       {32 * kGiB, 20 * kGiB, {"  AMD EPYC 7763  "}},
       std::nullopt,
       20,
       "AMD EPYC 7763",
       GpuBackend::CpuX86},
      {"zero available and no vm_stat",
       {32 * kGiB, 0, {"", "unknown", "UNKNOWN", "Apple M2"}},
       std::nullopt,
       25.6,
       "Apple M2",
       GpuBackend::CpuArm},
      {"zero available, vm_stat counts pages",
       {32 * kGiB, 0, {}},
       prints(recorded("vm_stat.txt")),
       16384.0 * 50000 / kGiB,
       "Unknown CPU",
       GpuBackend::CpuX86},
      {"vm_stat pages sum to zero",
       {32 * kGiB, 0, {"x"}},
       prints("Pages free: 0.\n"),
       25.6,
       "x",
       GpuBackend::CpuX86},
      {"vm_stat fails",
       {32 * kGiB, 0, {"x"}},
       exits(1, recorded("vm_stat.txt")),
       25.6,
       "x",
       GpuBackend::CpuX86},
      {"vm_stat prints invalid UTF-8",
       {32 * kGiB, 0, {"x"}},
       prints("Pages free: 10.\n\xFF"),
       25.6,
       "x",
       GpuBackend::CpuX86},
      {"nothing known",
       {0, 0, {}},
       prints(recorded("vm_stat.txt")),
       0,
       "Unknown CPU",
       GpuBackend::CpuX86},
  };
  // Each case gets a fresh fake host, so no vm_stat answer carries over to the next.
  for (const auto& c : cases) {
    FakeHost fake;
    if (c.vm_stat) fake.programs["vm_stat"] = *c.vm_stat;
    auto p = build_system_profile(c.snapshot, fake.host());
    EXPECT_DOUBLE_EQ(p.total_ram_gb, static_cast<double>(c.snapshot.total_memory_bytes) / kGiB)
        << c.what;
    EXPECT_DOUBLE_EQ(p.available_ram_gb, c.available_gb) << c.what;
    EXPECT_EQ(p.cpu_name, c.cpu_name) << c.what;
    EXPECT_EQ(p.total_cpu_cores, c.snapshot.cpu_brands.size()) << c.what;
    EXPECT_EQ(p.backend(), c.backend) << c.what;
    EXPECT_FALSE(p.has_gpu()) << c.what;
  }

  // The summary copies the largest group; later groups do not count.
  FakeHost fake;
  // The key is the whole command line, so it must change together with the arguments the GPU probe
  // passes. The two equal rows form one group of 2, each 24576 / 1024 = 24, and the smaller card
  // forms the second group.
  fake.programs
      ["nvidia-smi --query-gpu=addressing_mode,memory.total,name --format=csv,noheader,nounits"] =
      prints(
          "None, 24576, NVIDIA GeForce RTX 3090\nNone, 24576, NVIDIA GeForce RTX 3090\nNone, 8192, "
          "RTX A2000\n");
  auto p = build_system_profile({64 * kGiB, 60 * kGiB, {"AMD Ryzen 9 7950X"}}, fake.host());
  EXPECT_TRUE(p.has_gpu());
  EXPECT_EQ(p.gpu_name(), "NVIDIA GeForce RTX 3090");
  EXPECT_EQ(p.gpu_count(), 2u);
  EXPECT_EQ(p.gpu_vram_gb(), 24.0);
  EXPECT_EQ(p.total_gpu_vram_gb(), 48.0);
  EXPECT_EQ(p.backend(), GpuBackend::Cuda);
  EXPECT_EQ(p.gpus.size(), 2u);
}

TEST(LinuxSnapshot, MeminfoAndCpuinfo) {
  PlatformSnapshot s;
  // MemFree stands between the two wanted lines to show that other keys are passed over.
  parse_linux_meminfo("MemTotal:       24683572 kB\nMemFree: 1 kB\nMemAvailable:   24339880 kB\n",
                      s);
  EXPECT_EQ(s.total_memory_bytes, 24683572ull * 1024);
  EXPECT_EQ(s.available_memory_bytes, 24339880ull * 1024);

  PlatformSnapshot old_kernel;
  // Without a MemAvailable line the field keeps its 0, which build_system_profile takes as not
  // reported.
  parse_linux_meminfo("MemTotal: 1024 kB\nMemFree: 512 kB\n", old_kernel);
  EXPECT_EQ(old_kernel.available_memory_bytes, 0u);

  // The third block has no model name and must still give an entry, since the length of the list
  // is the processor count.
  const std::string cpuinfo =
      "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel name\t: AMD EPYC 7763 64-Core Processor\n\n"
      "processor\t: 1\nmodel name\t: AMD EPYC 7763 64-Core Processor\n\n"
      "processor\t: 2\nBogoMIPS\t: 50.00\n\n";
  EXPECT_EQ(parse_linux_cpuinfo(cpuinfo),
            (Lines{"AMD EPYC 7763 64-Core Processor", "AMD EPYC 7763 64-Core Processor", ""}));
  // The name ahead of the first "processor" is dropped. In the second one the stray byte becomes
  // U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(parse_linux_cpuinfo(
                "model name : Bad \xFF name\nprocessor : 0\nmodel name : Bad \xFF name\n"),
            (Lines{"Bad \xEF\xBF\xBD name"}));
}

}  // namespace
}  // namespace vantor
