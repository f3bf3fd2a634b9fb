/*
 * Decides whether a catalog entry can be accepted and, if not, names the first field at fault with
 * a message. check_catalog_entry goes from the identifying fields through sizes, memory,
 * quantization and expert counts to dates and sources, and ends with check_architecture. The order
 * matters, because several later steps read values that an earlier one has proved present or well
 * formed. The repository id rule is shared by entry names, GGUF sources and validate_repo_id.
 * Nothing is stored, and the current date comes from the caller, so the same arguments give the
 * same verdict.
 */
#include "models/catalog_checks.hpp"

#include <cmath>

#include <fmt/format.h>

#include "models/quantization.hpp"
#include "util/text.hpp"

namespace vantor {
namespace {

// Bounds far beyond any model (the largest has a trillion parameters and needs
// under a thousand GB): a figure past them is a slip, and would be printed
// with hundreds of digits.
constexpr double kMaxParameters = 1e14;
constexpr double kMaxMemoryGb = 1e5;

// Plain ASCII ranges, so the answer depends neither on the locale nor on whether char is signed.
bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

bool is_repo_part(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.front() == '_' || s.front() == '-') return false;
  // The hub allows no ".." in a name; in a request path it would climb out of it.
  if (s.find("..") != std::string_view::npos) return false;
  for (char c : s)
    if (!is_name_char(c)) return false;
  return true;
}

// "8.0B", "350M", "80K": the size text every listing shows.
bool is_size_text(std::string_view s) {
  // The shortest valid text is one digit and a unit, such as "7B".
  if (s.size() < 2) return false;
  const char unit = s.back();
  if (unit != 'K' && unit != 'M' && unit != 'B') return false;
  auto value = parse_double(s.substr(0, s.size() - 1));
  // The first character must be a digit, which turns away ".5B" and also "-0B", whose value would
  // pass the test for >= 0.
  return value && std::isfinite(*value) && *value >= 0 && s.front() >= '0' && s.front() <= '9';
}

// The count a size text (already checked) stands for.
double size_text_parameters(std::string_view s) {
  // Any last letter but K and M counts as B, so is_size_text must have accepted the text first.
  // "350M" becomes 350 x 1e6 = 3.5e8.
  const double unit = s.back() == 'K' ? 1e3 : s.back() == 'M' ? 1e6 : 1e9;
  return parse_double(s.substr(0, s.size() - 1)).value_or(0) * unit;
}

std::optional<std::chrono::year_month_day> calendar_date(std::string_view s) {
  // The fixed length and dash positions keep the substr calls below in range and demand leading
  // zeros: "2024-3-5" is refused.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
  auto y = parse_unsigned(s.substr(0, 4));
  auto m = parse_unsigned(s.substr(5, 2));
  auto d = parse_unsigned(s.substr(8, 2));
  if (!y || !m || !d) return std::nullopt;
  // At most four digits for the year and two for month and day, so the casts lose nothing.
  std::chrono::year_month_day date{std::chrono::year{static_cast<int>(*y)},
                                   std::chrono::month{static_cast<unsigned>(*m)},
                                   std::chrono::day{static_cast<unsigned>(*d)}};
  // The parts can be numbers and still name no day, as in 2024-02-30 or month 13.
  if (!date.ok()) return std::nullopt;
  return date;
}

// The prefixes are case-sensitive and everything else counts as GGUF, so an unknown name would
// pass as GGUF too. The caller therefore checks the quantization name first.
ModelFormat format_of_quant(std::string_view quant) {
  if (quant.starts_with("AWQ-")) return ModelFormat::Awq;
  if (quant.starts_with("GPTQ-")) return ModelFormat::Gptq;
  if (quant.starts_with("mlx-")) return ModelFormat::Mlx;
  return ModelFormat::Gguf;
}

// The attention fields together describe one cache, or are faults.
std::optional<EntryFault> check_architecture(const CatalogModel& e) {
  // A sliding window without a pattern is accepted; only the reverse is a fault.
  if (e.sliding_window_pattern && !e.sliding_window)
    return EntryFault{"sliding_window_pattern",
                      "a pattern of windowed layers needs sliding_window"};
  // The fault names the missing field, not the one given: an entry with only kv_lora_rank is told
  // about qk_rope_head_dim.
  if (e.kv_lora_rank.has_value() != e.qk_rope_head_dim.has_value())
    return EntryFault{e.kv_lora_rank ? "qk_rope_head_dim" : "kv_lora_rank",
                      "a latent cache needs kv_lora_rank and qk_rope_head_dim"};
  if (e.layers_without_attention) {
    // num_layers is tested for presence before it is read. At least one layer must keep attention:
    // of 32 layers, 31 may go without it, 32 may not.
    if (!e.num_layers || *e.layers_without_attention >= *e.num_layers)
      return EntryFault{"layers_without_attention", "must be below num_layers"};
    // Which layers they are would decide which of them slide.
    if (e.sliding_window_pattern)
      return EntryFault{"layers_without_attention", "not known beside sliding_window_pattern"};
  }
  return std::nullopt;
}

}  // namespace

bool is_repo_id(std::string_view text) {
  // Splits at the first slash. A second one stays in the right-hand part, where it is no name
  // character, so "a/b/c" fails.
  const auto slash = text.find('/');
  return slash != std::string_view::npos && is_repo_part(text.substr(0, slash)) &&
         is_repo_part(text.substr(slash + 1));
}

Result<void> validate_repo_id(std::string_view text) {
  if (is_repo_id(text)) return {};
  return make_error(
      fmt::format("'{}' is not a model-hub repository id (owner/name)", printable_text(text)),
      ErrorKind::Invalid);
}

std::optional<EntryFault> check_catalog_entry(const CatalogModel& e,
                                              std::chrono::year_month_day today) {
  if (!is_repo_id(e.name)) return EntryFault{"name", "not an owner/name repository id"};
  if (trim(e.provider).empty()) return EntryFault{"provider", "empty"};
  if (!is_size_text(e.parameter_count))
    return EntryFault{"parameter_count", "not a number followed by K, M or B"};
  // Safe to convert only after the check above. "100000B" is exactly 1e14 and passes; "200000B"
  // does not.
  if (size_text_parameters(e.parameter_count) > kMaxParameters)
    return EntryFault{"parameter_count", "more than 100 trillion parameters"};
  // A missing count is accepted, a count of zero is not.
  if (e.parameters_raw && *e.parameters_raw == 0)
    return EntryFault{"parameters_raw", "a model has parameters"};
  if (e.parameters_raw && static_cast<double>(*e.parameters_raw) > kMaxParameters)
    return EntryFault{"parameters_raw", "more than 100 trillion parameters"};
  if (e.active_parameters && static_cast<double>(*e.active_parameters) > kMaxParameters)
    return EntryFault{"active_parameters", "more than 100 trillion parameters"};
  // A missing min_vram_gb stands as 0 here and so passes the bound.
  const std::pair<const char*, double> memory[] = {{"min_ram_gb", e.min_ram_gb},
                                                   {"recommended_ram_gb", e.recommended_ram_gb},
                                                   {"min_vram_gb", e.min_vram_gb.value_or(0)}};
  // Written as a negated <= so that NaN is refused too; with gb > kMaxMemoryGb it would slip
  // through, as every ordered comparison with NaN is false.
  for (const auto& [field, gb] : memory)
    if (!(gb <= kMaxMemoryGb)) return EntryFault{field, "more than 100000 GB"};
  // Finding the name is not enough: the entry must spell it exactly as the found record does,
  // which the prefix tests in format_of_quant rely on.
  auto quant = find_quant_name(e.quantization);
  if (!quant || quant->name != e.quantization)
    return EntryFault{"quantization", "not a known quantization name"};
  // Safetensors is exempt because format_of_quant never returns it, so the comparison would refuse
  // every such entry.
  if (e.format != ModelFormat::Safetensors && e.format != format_of_quant(e.quantization))
    return EntryFault{"format", "does not match the quantization"};
  if (e.context_length == 0) return EntryFault{"context_length", "must be greater than 0"};
  if (e.recommended_ram_gb < e.min_ram_gb)
    return EntryFault{"recommended_ram_gb", "below min_ram_gb"};
  if (e.is_moe) {
    // The expert counts are left out together where the maker does not give them.
    if (!e.active_parameters || e.num_experts.has_value() != e.active_experts.has_value())
      return EntryFault{"is_moe",
                        "a mixture-of-experts entry needs active_parameters, and num_experts "
                        "with active_experts or neither"};
    // Reading num_experts needs no test of its own, since the check above made sure both counts
    // are present or both absent. With 8 experts, 1 to 8 may be active.
    if (e.active_experts && (*e.active_experts == 0 || *e.active_experts > *e.num_experts))
      return EntryFault{"active_experts", "must be between 1 and num_experts"};
    // Equality is refused as well: a mixture of experts must use fewer parameters than it has.
    // Without parameters_raw there is nothing to compare.
    if (e.parameters_raw && *e.active_parameters >= *e.parameters_raw)
      return EntryFault{"active_parameters", "must be below parameters_raw"};
  } else if (e.num_experts || e.active_experts || e.active_parameters) {
    // A dense model must leave out all three expert fields, even one set to zero, since presence
    // is what is tested.
    return EntryFault{"is_moe", "expert fields on an entry that is not a mixture of experts"};
  }
  if (e.release_date) {
    auto date = calendar_date(*e.release_date);
    if (!date) return EntryFault{"release_date", "not a YYYY-MM-DD calendar date"};
    // A release dated today is still accepted.
    if (*date > today) return EntryFault{"release_date", "in the future"};
  }
  for (const auto& s : e.gguf_sources)
    if (!is_repo_id(s.repo))
      return EntryFault{"gguf_sources", "a source's repo is not an owner/name repository id"};
  // Equal lengths are a fault as well: 8192 beside a context_length of 131072 is kept, 8192 beside
  // 8192 is refused.
  if (e.native_context_length && *e.native_context_length >= e.context_length)
    return EntryFault{"native_context_length", "kept only below a longer context_length"};
  return check_architecture(e);
}

}  // namespace vantor
