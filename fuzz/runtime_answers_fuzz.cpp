// What the runtimes answer when bench measures: llama-bench's JSON report
// (whole, or cut off where the program was stopped), Ollama's generate
// answer and its tags listing with quantization levels. Every speed read is
// finite and above zero; a report cut short keeps only tests the whole one
// has, in order; texts shown hold no control characters.
// Sections: llama-bench's output, a generate answer, a tags answer.
#include <cmath>

#include "fuzz_support.hpp"
#include "measure/llama_bench.hpp"
#include "measure/ollama_bench.hpp"
#include "util/text.hpp"

using namespace vantor;

namespace {

bool same_row(const LlamaBenchRow& a, const LlamaBenchRow& b) {
  return a.n_prompt == b.n_prompt && a.n_gen == b.n_gen && a.avg_ts == b.avg_ts &&
         a.stddev_ts == b.stddev_ts && a.samples == b.samples;
}

void check_report(const LlamaBenchReport& r) {
  for (const auto& row : r.rows) {
    FUZZ_REQUIRE(std::isfinite(row.avg_ts) && row.avg_ts > 0);
    FUZZ_REQUIRE(std::isfinite(row.stddev_ts) && row.stddev_ts >= 0);
  }
  FUZZ_REQUIRE(!r.version.empty() && !has_control_chars(r.version));
  if (auto* g = r.generation()) FUZZ_REQUIRE(g->n_gen > 0 && g->n_prompt == 0);
  if (auto* p = r.prompt()) FUZZ_REQUIRE(p->n_prompt > 0 && p->n_gen == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto parts = fuzz::sections(fuzz::text_of(data + 1, size - 1), 3);

  const std::string_view output = parts[0];
  if (auto whole = parse_llama_bench_json(output)) {
    check_report(*whole);
    // The same output stopped part way: the tests finished before the cut.
    const std::size_t cut = output.empty() ? 0 : data[0] % (output.size() + 1);
    if (auto part = parse_llama_bench_json(output.substr(0, cut))) {
      check_report(*part);
      if (whole->complete && cut < output.size()) {
        FUZZ_REQUIRE(part->rows.size() <= whole->rows.size());
        for (std::size_t i = 0; i < part->rows.size(); ++i)
          FUZZ_REQUIRE(same_row(part->rows[i], whole->rows[i]));
      }
    }
  }

  if (auto stats = parse_generate_response(parts[1])) {
    const double tps = stats->generation_tps();
    FUZZ_REQUIRE(std::isfinite(tps) && tps > 0);
    if (auto prompt = stats->prompt_tps()) FUZZ_REQUIRE(std::isfinite(*prompt) && *prompt > 0);
  } else {
    FUZZ_REQUIRE(!has_control_chars(stats.message()));
  }

  if (auto models = parse_ollama_inventory(parts[2]))
    for (const auto& m : *models) FUZZ_REQUIRE(!has_control_chars(m.quantization));
  return 0;
}
