// The catalog reader. A catalog it accepts can be analyzed: every model gets
// a fit result with finite numbers on a fixed machine. The same text read as
// a person's own catalog file keeps only entries that pass the entry checks.
#include <nlohmann/json.hpp>

#include <set>

#include "analysis/fit_analysis.hpp"
#include "fuzz_support.hpp"
#include "models/architecture.hpp"
#include "models/catalog.hpp"
#include "models/catalog_checks.hpp"
#include "models/user_catalog.hpp"
#include "util/json_writer.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

// The same text as a person's own catalog file: whatever it holds, the
// entries kept pass the entry checks, names stay unique, and every warning is
// one clean line.
void as_user_file(std::string_view text) {
  using namespace std::chrono;
  constexpr year_month_day today{year{2026}, month{12}, day{15}};
  CatalogLoad load;
  CatalogModel known;
  known.name = "acme/Known-7B";
  known.provider = "Acme";
  load.models.push_back(known);
  merge_user_catalog(load, text, "models.json", today);
  std::set<std::string> names;
  for (const auto& m : load.models) {
    FUZZ_REQUIRE(names.insert(to_lower(m.name)).second);
    if (!m.from_user_catalog) continue;
    FUZZ_REQUIRE(!check_catalog_entry(m, today));
    (void)exact_kv_cache_bytes(m, m.context_length);
  }
  for (const auto& w : load.warnings)
    FUZZ_REQUIRE(is_valid_utf8(w) && !has_control_chars(w) && w.starts_with("Warning: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SystemProfile profile = fuzz::desktop_machine();
  as_user_file(fuzz::text_of(data, size));
  auto parsed = parse_catalog(fuzz::text_of(data, size));
  if (!parsed) {
    FUZZ_REQUIRE(!parsed.message().empty());
    return 0;
  }
  for (const auto& m : *parsed) {
    FUZZ_REQUIRE(is_valid_utf8(m.name) && is_valid_utf8(m.provider));
    FUZZ_REQUIRE(fuzz::finite_non_negative(m.min_ram_gb));
    FUZZ_REQUIRE(fuzz::finite_non_negative(m.recommended_ram_gb));
    FUZZ_REQUIRE(!m.min_vram_gb || fuzz::finite_non_negative(*m.min_vram_gb));
    FUZZ_REQUIRE(fuzz::finite_non_negative(params_billions(m)));
    JsonWriter record;
    write_model_record(record, m);
    (void)record.take();
    for (auto cap : {std::optional<std::uint32_t>(), std::optional<std::uint32_t>(4096)}) {
      FitResult r = analyze_fit(m, profile, cap);
      FUZZ_REQUIRE(fuzz::finite_non_negative(r.memory_required_gb));
      FUZZ_REQUIRE(std::isfinite(r.score));
      FUZZ_REQUIRE(fuzz::finite_non_negative(r.estimated_tps));
    }
  }
  return 0;
}
