// The direct JSON writer must agree byte for byte with nlohmann::json's dump(),
// which defines the summary objects; the fit object is checked over the whole
// catalog on three kinds of machine.
#include "serve_api/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "analysis/ranking.hpp"
#include "display/summary_json.hpp"
#include "fit_fixtures.hpp"
#include "serve_api/models_route.hpp"

namespace vantor {
namespace {

TEST(JsonText, StringsEscapeLikeDump) {
  // The explicit length of 4 keeps the leading NUL, which would otherwise end the literal at once.
  // Byte 0x7f is in the same text because it lies above the control range and is written
  // unescaped.
  const std::string cases[] = {
      "",           "Qwen/Qwen2.5-7B-Instruct",         "quote \" back \\ slash / solidus",
      "\b\f\n\r\t", std::string("\x00\x01\x1f\x7f", 4), "编程 ünïcödé 🚀",
  };
  for (const auto& s : cases) {
    std::string out;
    append_json_string(out, s);
    EXPECT_EQ(out, nlohmann::json(s).dump()) << s;
  }
  std::string out;
  // 0xff cannot occur in UTF-8, so the text must be refused rather than written with a
  // replacement.
  EXPECT_THROW(append_json_string(out, "\xff\xfe"), std::invalid_argument);
}

TEST(JsonText, NumbersFormatLikeDump) {
  // The values cover negative zero, whole numbers that keep a ".0", magnitudes on both sides of
  // the switch to exponent form, and the two non-finite kinds that become null.
  const double doubles[] = {0.0,
                            -0.0,
                            32.0,
                            12.3,
                            0.3,
                            99.95,
                            1e-7,
                            1e20,
                            1e15,
                            123456789012345.6,
                            2.5e-5,
                            -4.25,
                            std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
  for (double d : doubles) {
    std::string out;
    append_json_number(out, d);
    EXPECT_EQ(out, nlohmann::json(d).dump()) << d;
  }
  std::string out;
  // The largest 64-bit value shows that integers do not pass through double, which would round it
  // up to 18446744073709551616.
  append_json_number(out, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, "18446744073709551615");
}

TEST(ApiFitObject, WriterMatchesTheObjectForm) {
  const std::vector<CatalogModel> catalog = load_catalog().value();
  const SystemProfile machines[] = {
      testkit::cpu_machine(16.0, 4),
      testkit::gpu_machine("NVIDIA GeForce RTX 3060", 8.0, 1, GpuBackend::Cuda, 32.0, 8),
      testkit::apple_machine(64.0),
  };
  for (const auto& machine : machines) {
    for (const auto& m : catalog) {
      // Models this machine's backend cannot run are left out of the comparison.
      if (!is_backend_compatible(m, machine)) continue;
      FitResult r = analyze_fit(m, machine, std::nullopt);
      std::string written;
      append_api_fit_json(written, r);
      // Comparing the texts also fixes the order of the keys. The assertion ends the test at the
      // first mismatch instead of repeating it for the rest of the catalog.
      ASSERT_EQ(written, fit_json(r, FitObjectForm::Api).dump()) << m.name;
    }
  }
  // Odd values the catalog does not have: no sources, no date, awkward text,
  // an infinite utilization.
  CatalogModel odd = testkit::dense_model("odd \"model\"\tname", 3.0);
  odd.use_case = "line\nbreak \\ 向量";
  odd.release_date.reset();
  FitResult r = analyze_fit(odd, testkit::cpu_machine(), 2048u);
  // Set after the analysis, so the writer meets an infinity whatever the analysis computes.
  r.utilization_pct = std::numeric_limits<double>::infinity();
  r.notes.push_back("control \x01 char");
  std::string written;
  append_api_fit_json(written, r);
  EXPECT_EQ(written, fit_json(r, FitObjectForm::Api).dump());
}

}  // namespace
}  // namespace vantor
