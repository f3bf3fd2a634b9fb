// The kernel's /proc/meminfo and /proc/cpuinfo, and macOS's vm_stat.
#include "fuzz_support.hpp"
#include "hardware/gpu_probes.hpp"
#include "hardware/platform_snapshot.hpp"
#include "hardware/system_detection.hpp"
#include "util/text.hpp"

using namespace vantor;

// Splits the input in three and hands each part to its own parsers without repairing invalid UTF-8
// first, so they must cope with raw bytes. The brands found in the second part then feed the
// choice of one CPU name.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = fuzz::sections(fuzz::text_of(data, size), 3);

  PlatformSnapshot snapshot;
  parse_linux_meminfo(parts[0], snapshot);
  FUZZ_REQUIRE(fuzz::finite_non_negative(parse_meminfo_total_mib(parts[0])));

  auto brands = parse_linux_cpuinfo(parts[1]);
  FUZZ_REQUIRE(brands.size() <= split_lines(parts[1]).size());
  for (const auto& b : brands) FUZZ_REQUIRE(is_valid_utf8(b));
  const std::string cpu = choose_cpu_name(brands);
  // This must hold for an empty brand list too, so the choice needs a non-blank fallback.
  FUZZ_REQUIRE(!cpu.empty() && trim(cpu) == cpu && is_valid_utf8(cpu));

  FUZZ_REQUIRE(fuzz::finite_non_negative(parse_vm_stat_available_bytes(parts[2])));
  return 0;
}
