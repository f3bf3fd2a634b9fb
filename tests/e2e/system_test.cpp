// `vantor system`: detection through fake vendor programs put first on PATH,
// through the real lspci and vulkaninfo of this machine, and the --memory override.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "e2e_support.hpp"

namespace {

using e2e::run_vantor;
using e2e::RunOptions;
using Lines = std::vector<std::string>;

std::string hardware_dir(const std::string& scenario) {
  return e2e::fixtures_dir() + "/hardware/" + scenario;
}

// The fakes only come first on PATH; a tool that the scenario does not provide is still looked up
// in the base directories.
RunOptions with_fakes(const std::string& scenario) {
  RunOptions opts;
  opts.path_prepend = {hardware_dir(scenario)};
  return opts;
}

// The JSON document of `vantor [global...] system --json`.
nlohmann::ordered_json system_document(const RunOptions& opts, Lines global = {}) {
  // Global options such as --memory have to stand before the subcommand, so its words are appended
  // after them.
  global.insert(global.end(), {"system", "--json"});
  auto r = run_vantor(global, opts);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(nlohmann::json::accept(r.out)) << r.out.substr(0, 500);
  // ASSERT macros cannot be used in a function that returns a value, so bad output is reported
  // above and a null document returned, instead of letting parse throw.
  if (!nlohmann::json::accept(r.out)) return {};
  // ordered_json keeps the keys in the order of the text. Plain json would sort them itself, and
  // keys_sorted could then not fail.
  return nlohmann::ordered_json::parse(r.out);
}

// One string per group, such as "NVIDIA GeForce RTX 4090|23.99|x2|CUDA". dump() writes the number
// as JSON does, so 6 GB reads 6.0 and unknown memory reads null.
Lines gpu_lines(const nlohmann::ordered_json& system) {
  Lines out;
  for (const auto& g : system["gpus"])
    out.push_back(g["name"].get<std::string>() + "|" + g["vram_gb"].dump() + "|x" +
                  g["count"].dump() + "|" + g["backend"].get<std::string>() +
                  (g["unified_memory"].get<bool>() ? "|unified" : ""));
  return out;
}

// Keys of every object, at every level, in ascending byte order.
bool keys_sorted(const nlohmann::ordered_json& j) {
  if (j.is_array()) {
    for (const auto& e : j)
      if (!keys_sorted(e)) return false;
    return true;
  }
  if (!j.is_object()) return true;
  std::string previous;
  for (const auto& [key, value] : j.items()) {
    // An empty previous means that no key has been seen yet. Equal keys fail as well, so the order
    // is strict.
    if (!previous.empty() && key <= previous) return false;
    if (!keys_sorted(value)) return false;
    previous = key;
  }
  return true;
}

struct ProcFacts {
  double total_ram_gb = 0;
  std::string cpu_name = "Unknown CPU";
  std::size_t processors = 0;
};

ProcFacts read_proc() {
  ProcFacts facts;
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  double kb = 0;
  // Takes the label and the number of each line and skips the rest, such as "kB". The value is in
  // units of 1024 bytes, so 16777216 / (1024 * 1024) gives 16 GB.
  while (meminfo >> key >> kb) {
    if (key == "MemTotal:") facts.total_ram_gb = kb / (1024.0 * 1024.0);
    meminfo.ignore(1 << 10, '\n');
  }
  std::ifstream cpuinfo("/proc/cpuinfo");
  bool named = false;
  for (std::string line; std::getline(cpuinfo, line);) {
    if (line.rfind("processor", 0) == 0) ++facts.processors;
    // The first model name that is not blank wins; a blank one leaves named false, so a later
    // processor can still supply it.
    if (named || line.rfind("model name", 0) != 0) continue;
    // Without a colon find gives npos, and npos + 1 wraps to 0, so the whole line is kept. A value
    // of blanks is erased completely by the next line, and the trim after that then works on an
    // empty string.
    auto value = line.substr(line.find(':') + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    value.erase(value.find_last_not_of(" \t") + 1);
    if (!value.empty()) facts.cpu_name = value, named = true;
  }
  return facts;
}

TEST(SystemCommand, FakeVendorToolsMakeOrderedGroups) {
  auto doc = system_document(with_fakes("workstation"));
  ASSERT_TRUE(doc.contains("system"));
  const auto& sys = doc["system"];
  // Groups run from the most memory per card to the least, with unknown memory last. Arc's 0.0
  // means shared memory and is not the same as null.
  EXPECT_EQ(gpu_lines(sys),
            (Lines{"NVIDIA GeForce RTX 4090|23.99|x2|CUDA", "Radeon RX 7900 XTX|23.98|x1|ROCm",
                   "NVIDIA RTX A2000|6.0|x1|CUDA", "Intel Arc|0.0|x1|SYCL",
                   "Intel(R) UHD Graphics 770 (ADL-S GT1)|null|x1|Vulkan"}));
  // The top-level fields repeat the first group. gpu_vram_gb is the memory of one card, not the
  // 47.98 of both.
  EXPECT_EQ(sys["gpu_name"], "NVIDIA GeForce RTX 4090");
  EXPECT_EQ(sys["gpu_count"], 2);
  EXPECT_EQ(sys["gpu_vram_gb"], 23.99);
  EXPECT_EQ(sys["backend"], "CUDA");
  EXPECT_EQ(sys["has_gpu"], true);
  EXPECT_EQ(sys["unified_memory"], false);
  EXPECT_TRUE(keys_sorted(doc));
  Lines keys;
  for (const auto& [k, v] : sys.items()) keys.push_back(k);
  // In byte order "gpu_vram_gb" comes before "gpus", because the underscore (0x5F) is below "s"
  // (0x73).
  EXPECT_EQ(keys,
            (Lines{"available_ram_gb", "backend", "cpu_cores", "cpu_name", "gpu_count", "gpu_name",
                   "gpu_vram_gb", "gpus", "has_gpu", "total_ram_gb", "unified_memory"}));

  auto text = run_vantor({"system"}, with_fakes("workstation"));
  EXPECT_EQ(text.status, 0);
  // The total of 2 * 23.99 = 47.98 is rounded to 48 GB, while the memory of one card keeps two
  // decimals.
  EXPECT_NE(
      text.out.find("Backend: CUDA\n"
                    "GPU 1: NVIDIA GeForce RTX 4090 x2 (23.99 GB VRAM each = 48 GB total, CUDA)\n"
                    "GPU 2: Radeon RX 7900 XTX (23.98 GB VRAM, ROCm)\n"
                    "GPU 3: NVIDIA RTX A2000 (6.00 GB VRAM, CUDA)\n"
                    "GPU 4: Intel Arc (shared system memory, SYCL)\n"
                    "GPU 5: Intel(R) UHD Graphics 770 (ADL-S GT1) (VRAM unknown, Vulkan)\n\n"),
      std::string::npos)
      << text.out;
}

TEST(SystemCommand, FallbackQueriesNpusAndFullVulkanOutput) {
  // auto without a reference copies the value out of the temporary document, which is gone after
  // this statement.
  const auto sys = system_document(with_fakes("fallback"))["system"];
  // The two Ascend entries share a name but differ in memory, so they stay separate groups, one at
  // the top and one below the cards with known sizes.
  EXPECT_EQ(gpu_lines(sys),
            (Lines{"Ascend NPU|64.0|x1|NPU (Ascend)", "NVIDIA GeForce RTX 3090|24.0|x1|CUDA",
                   "NVIDIA GeForce RTX 2080 Ti|11.0|x1|CUDA", "Ascend NPU|0.0|x1|NPU (Ascend)",
                   "AMD Radeon RX 7800 XT (RADV NAVI32)|null|x1|Vulkan"}));
  EXPECT_EQ(sys["backend"], "NPU (Ascend)");
  EXPECT_EQ(sys["gpu_vram_gb"], 64.0);
}

TEST(SystemCommand, GarbageFromEveryToolNeverCrashes) {
  const auto sys = system_document(with_fakes("garbage"))["system"];
  // Only the probes that decode with replacement see anything.
  EXPECT_EQ(gpu_lines(sys),
            (Lines{"Ascend NPU|0.0|x1|NPU (Ascend)", "\uFFFD\uFFFD Card|null|x1|Vulkan"}));
  // The text form goes through the same bad names, so it needs its own run.
  auto text = run_vantor({"system"}, with_fakes("garbage"));
  EXPECT_EQ(text.status, 0);
  EXPECT_NE(text.out.find("GPU 2: \uFFFD\uFFFD Card (VRAM unknown, Vulkan)\n"), std::string::npos);
}

TEST(SystemCommand, NothingOnPathAndRealProbesAgreeWithProc) {
  const ProcFacts proc = read_proc();
  e2e::TempDir empty;
  RunOptions nothing;
  // Replaces the whole PATH with an empty directory, so no vendor tool can be found by name.
  nothing.env["PATH"] = empty.path;

  // The real probes of this machine: lspci sees no Arc and vulkaninfo only a
  // software rasterizer, so neither adds a group.
  auto vulkan = e2e::run_program("vulkaninfo", {"--summary"});
  // These checks come first so that the second round below means something: if the tools were
  // absent, finding no GPU would prove nothing about the real probes.
  ASSERT_EQ(vulkan.status, 0) << "vulkaninfo (vulkan-tools) is a test dependency";
  ASSERT_NE(vulkan.out.find("llvmpipe"), std::string::npos) << vulkan.out;
  ASSERT_EQ(e2e::run_program("lspci", {"-nnD"}).status, 0)
      << "lspci (pciutils) is a test dependency";

  // First with no tools at all, then with those of the machine; both have to give the same result.
  for (const auto& opts : {nothing, RunOptions{}}) {
    const auto sys = system_document(opts)["system"];
    EXPECT_EQ(sys["gpus"], nlohmann::ordered_json::array());
    EXPECT_EQ(sys["has_gpu"], false);
    EXPECT_EQ(sys["gpu_count"], 0);
    EXPECT_EQ(sys["gpu_name"], nullptr);
    EXPECT_EQ(sys["gpu_vram_gb"], nullptr);
    EXPECT_EQ(sys["backend"], "CPU (x86)");
    // The document rounds to two decimals, which can be off by up to 0.005; the rest allows for
    // floating-point error.
    EXPECT_NEAR(sys["total_ram_gb"].get<double>(), proc.total_ram_gb, 0.006);
    EXPECT_EQ(sys["cpu_name"], proc.cpu_name);
    EXPECT_EQ(sys["cpu_cores"], proc.processors);
    EXPECT_LE(sys["available_ram_gb"].get<double>(), sys["total_ram_gb"].get<double>());
  }

  auto text = run_vantor({"system"}, nothing);
  EXPECT_EQ(text.status, 0);
  std::ostringstream head;
  head << "\n=== System Specifications ===\nCPU: " << proc.cpu_name << " (" << proc.processors
       << " cores)\n";
  EXPECT_EQ(text.out.rfind(head.str(), 0), 0u) << text.out;
  EXPECT_NE(text.out.find("Backend: CPU (x86)\nGPU: Not detected\n\n"), std::string::npos)
      << text.out;
}

TEST(SystemCommand, MemoryOverride) {
  e2e::TempDir empty;
  RunOptions nothing;
  nothing.env["PATH"] = empty.path;
  // M is divided by 1024 and T multiplied by it: 32000 / 1024 = 31.25 and 1.5 * 1024 = 1536. A
  // bare number counts as GB, and letter case and spaces do not matter. 31.999 rounds to 32.
  const std::pair<const char*, double> accepted[] = {
      {"32G", 32},    {"32000M", 31.25}, {"1.5T", 1536}, {"8gb", 8},      {" 12 ", 12},
      {"16 GiB", 16}, {".5t", 512},      {"31.999", 32}, {"0.125", 0.13},  // r2 rounds halves up
  };
  for (const auto& [value, gb] : accepted) {
    auto r = run_vantor({"--memory", value, "system", "--json"}, nothing);
    EXPECT_EQ(r.err, "") << value;
    auto sys = nlohmann::json::parse(r.out)["system"];
    // With no GPU detected, the override creates a group of its own. The expected number goes
    // through dump() so that 32 is written as 32.0, just as in the document.
    EXPECT_EQ(gpu_lines(sys),
              (Lines{"User-specified GPU|" + nlohmann::json(gb).dump() + "|x1|CUDA"}))
        << value;
    EXPECT_EQ(sys["gpu_vram_gb"], gb) << value;
    EXPECT_EQ(sys["gpu_name"], "User-specified GPU");
    EXPECT_EQ(sys["backend"], "CUDA");
  }

  // An exponent, a sign, an unknown unit, a unit alone, nothing and a lone point are all rejected.
  // A bad value costs a warning only: the run goes on as if the option had not been given.
  for (const char* value : {"1e3G", "-4G", "4 GBs", "G", "", "."}) {
    auto r = run_vantor({"--memory", value, "system", "--json"}, nothing);
    EXPECT_EQ(r.status, 0) << value;
    EXPECT_EQ(r.err, std::string("Warning: could not parse --memory value '") + value +
                         "'. Expected format: 32G, 32000M, 1.5T\n");
    EXPECT_EQ(nlohmann::json::parse(r.out)["system"]["gpus"], nlohmann::json::array()) << value;
  }

  // With detected GPUs only the primary group changes.
  const auto sys = system_document(with_fakes("workstation"), {"--memory", "32G"})["system"];
  // The override replaces the memory per card, 23.99 by 32.0, and leaves the name, the count of 2
  // and the backend as detected.
  EXPECT_EQ(gpu_lines(sys)[0], "NVIDIA GeForce RTX 4090|32.0|x2|CUDA");
  EXPECT_EQ(gpu_lines(sys)[1], "Radeon RX 7900 XTX|23.98|x1|ROCm");
  EXPECT_EQ(sys["gpu_vram_gb"], 32.0);
  EXPECT_EQ(sys["gpu_count"], 2);
}

}  // namespace
