/*
 * Builds measurement records from benchmark figures and a system profile, and turns them into JSON
 * and back. The field list in measurement_fields.def is expanded once to write and once to read,
 * and overloads of json_of, write_field and read_field pick each field's form by its type. Reading
 * goes through a Reader that keeps the first problem and carries on with defaults, so the result
 * is checked once, at the end. A machine's id is a hash of its other fields and has to be computed
 * after them.
 */
#include "measure/measurement.hpp"

#include <fmt/format.h>

#include <cmath>
#include <ctime>
#include <nlohmann/json.hpp>
#include <numeric>

namespace vantor {
namespace {

using Json = nlohmann::ordered_json;

// Rounds to the nearest, so 23.6 and 24.2 both give 24 and such a small difference does not change
// a machine's id.
std::int64_t whole_gb(double gb) { return static_cast<std::int64_t>(std::llround(gb)); }

// FNV-1a, 64 bits: short, stable across builds and platforms.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t h = 14695981039346656037ULL;
  // Bytes are taken as unsigned because plain char is signed on some platforms, where non-ASCII
  // text would hash differently. The multiplication is meant to wrap at 64 bits.
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// Covers each field but the id itself. Any change to this text, even to its order or separators,
// gives the same machine a new id that no longer agrees with stored records.
std::string fingerprint_id(const MachineFingerprint& f) {
  // Fields separated by a byte no name holds, so "a|b" + "c" differs from "a" + "b|c".
  std::string text = fmt::format("{}\x1f{}\x1f{}\x1f{}", f.cpu, f.cpu_cores, f.backend, f.ram_gb);
  // A GPU opens with a different byte from the one between fields, so a list of GPUs cannot read
  // as one with longer names. Unknown memory is "-", which differs from 0.
  for (const GpuPrint& g : f.gpus)
    text += fmt::format("\x1e{}\x1f{}\x1f{}", g.name, g.count,
                        g.vram_gb ? std::to_string(*g.vram_gb) : std::string("-"));
  return fmt::format("{:016x}", fnv1a(text));
}

Json stats_to_json(const SpeedStats& s) {
  Json j;
  j["mean"] = s.mean;
  j["deviation"] = s.deviation;
  j["runs"] = s.runs;
  return j;
}

}  // namespace

// Unknown GPU memory is written as null, which read_fingerprint takes for no value because null is
// not a whole number.
nlohmann::ordered_json fingerprint_to_json(const MachineFingerprint& f) {
  Json gpus = Json::array();
  for (const GpuPrint& g : f.gpus) {
    Json gj;
    gj["name"] = g.name;
    gj["count"] = g.count;
    gj["vram_gb"] = g.vram_gb ? Json(*g.vram_gb) : Json(nullptr);
    gpus.push_back(std::move(gj));
  }
  Json j;
  j["id"] = f.id;
  j["cpu"] = f.cpu;
  j["cpu_cores"] = f.cpu_cores;
  j["backend"] = f.backend;
  j["gpus"] = std::move(gpus);
  j["ram_gb"] = f.ram_gb;
  return j;
}

namespace {

// Field readers that say what is wrong; `where` names the record part.
struct Reader {
  // Held by reference, so the JSON has to outlive the reader.
  const Json& j;
  std::string where;
  // The first problem found, empty while there is none; fail() does not overwrite it.
  std::string problem;

  // Gives nullptr only for an absent key. A key holding null gives a pointer to that null, which
  // callers test for by type.
  const Json* field(const char* key) {
    auto it = j.find(key);
    return it == j.end() ? nullptr : &*it;
  }
  // With `where` as "machine." and the key "id" this reads "machine.id is missing or not a
  // string".
  void fail(const char* key, const char* wanted) {
    if (problem.empty()) problem = fmt::format("{}{} is missing or not {}", where, key, wanted);
  }
  std::string text(const char* key) {
    const Json* v = field(key);
    if (!v || !v->is_string()) {
      fail(key, "a string");
      return {};
    }
    return v->get<std::string>();
  }
  // A value of the wrong type counts as absent: the fallback is used and no problem is noted.
  std::string text_or(const char* key, std::string fallback) {
    const Json* v = field(key);
    return v && v->is_string() ? v->get<std::string>() : fallback;
  }
  // Whole numbers pass as well, so 42 reads as 42.0.
  double number(const char* key) {
    const Json* v = field(key);
    if (!v || !v->is_number() || !std::isfinite(v->get<double>())) {
      fail(key, "a number");
      return 0;
    }
    return v->get<double>();
  }
  // Absent and null both mean no value, but any other type is a problem, so a malformed figure
  // does not pass as a missing one.
  std::optional<double> optional_number(const char* key) {
    const Json* v = field(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_number()) {
      fail(key, "a number");
      return std::nullopt;
    }
    return v->get<double>();
  }
  // Refuses negative and fractional numbers, as the JSON parser keeps only whole numbers from 0 up
  // as unsigned.
  std::uint64_t count(const char* key) {
    const Json* v = field(key);
    if (!v || !v->is_number_unsigned()) {
      fail(key, "a whole number");
      return 0;
    }
    return v->get<std::uint64_t>();
  }
  std::uint64_t count_or(const char* key, std::uint64_t fallback) {
    const Json* v = field(key);
    return v && v->is_number_unsigned() ? v->get<std::uint64_t>() : fallback;
  }
  const Json* object(const char* key) {
    const Json* v = field(key);
    if (!v || !v->is_object()) {
      fail(key, "an object");
      return nullptr;
    }
    return v;
  }
};

// Clamps instead of wrapping: 4294967296 becomes 4294967295, where a bare cast would give 0.
std::uint32_t narrow(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX));
}

// Only the id is required. It is taken as stored and not computed again from the other fields,
// which may be absent.
MachineFingerprint read_fingerprint(Reader& r) {
  MachineFingerprint f;
  f.id = r.text("id");
  f.cpu = r.text_or("cpu", "");
  f.cpu_cores = r.count_or("cpu_cores", 0);
  f.backend = r.text_or("backend", "");
  // Written from a signed whole number, which the JSON library keeps as signed.
  if (const Json* ram = r.field("ram_gb"); ram && ram->is_number_integer())
    f.ram_gb = ram->get<std::int64_t>();
  if (const Json* gpus = r.field("gpus"); gpus && gpus->is_array()) {
    for (const Json& g : *gpus) {
      if (!g.is_object()) continue;
      // This reader's problem is never looked at; only the lenient readers are used on it, and
      // they note none.
      Reader gr{g, "", {}};
      GpuPrint p{gr.text_or("name", ""), narrow(gr.count_or("count", 1)), std::nullopt};
      if (auto v = gr.field("vram_gb"); v && v->is_number_integer())
        p.vram_gb = v->get<std::int64_t>();
      f.gpus.push_back(std::move(p));
    }
  }
  return f;
}

// Compares against run_mode_name, so writing and reading share one spelling. A mode left out of
// this list would be written but read back as none.
std::optional<RunMode> run_mode_from_name(std::string_view name) {
  for (RunMode m : {RunMode::Gpu, RunMode::MoeOffload, RunMode::CpuOffload, RunMode::CpuOnly})
    if (run_mode_name(m) == name) return m;
  return std::nullopt;
}

}  // namespace

MachineFingerprint machine_fingerprint(const SystemProfile& p) {
  MachineFingerprint f;
  f.cpu = p.cpu_name;
  f.cpu_cores = p.total_cpu_cores;
  f.backend = std::string(backend_name(p.backend()));
  for (const GpuInfo& g : p.gpus) {
    GpuPrint print{g.name, g.count, std::nullopt};
    if (g.vram_gb) print.vram_gb = whole_gb(*g.vram_gb);
    f.gpus.push_back(std::move(print));
  }
  f.ram_gb = whole_gb(p.total_ram_gb);
  // Has to come last, since the hash covers the fields set above.
  f.id = fingerprint_id(f);
  return f;
}

// Mean and sample deviation, which divides by n - 1. For 10, 12 and 14 the mean is 12, the squares
// add up to 8 and the deviation is sqrt(8 / 2) = 2. No values give 0 runs, and a single value
// keeps its deviation as made, since n - 1 would be 0.
SpeedStats speed_stats(std::span<const double> values) {
  SpeedStats s;
  s.runs = static_cast<std::uint32_t>(values.size());
  if (values.empty()) return s;
  const double n = static_cast<double>(values.size());
  s.mean = std::accumulate(values.begin(), values.end(), 0.0) / n;
  if (values.size() < 2) return s;
  double squares = 0;
  for (double v : values) squares += (v - s.mean) * (v - s.mean);
  s.deviation = std::sqrt(squares / (n - 1));
  return s;
}

// The stored spelling, which parse_bench_runtime reads back; changing it would make existing
// records unreadable. The label below is not parsed.
std::string_view bench_runtime_name(BenchRuntime runtime) {
  return runtime == BenchRuntime::Ollama ? "ollama" : "llamacpp";
}

std::string_view bench_runtime_label(BenchRuntime runtime) {
  return runtime == BenchRuntime::Ollama ? "Ollama" : "llama.cpp";
}

std::optional<BenchRuntime> parse_bench_runtime(std::string_view text) {
  for (BenchRuntime runtime : kBenchRuntimes)
    if (bench_runtime_name(runtime) == text) return runtime;
  return std::nullopt;
}

namespace {

// The record form's values.
template <typename T>
Json json_of(const T& v) {
  return Json(v);
}
Json json_of(BenchRuntime v) { return bench_runtime_name(v); }
Json json_of(RunMode v) { return run_mode_name(v); }
Json json_of(const SpeedStats& v) { return stats_to_json(v); }
Json json_of(const MachineFingerprint& v) { return fingerprint_to_json(v); }
// Has to follow the overloads above: json_of(*v) finds only those declared before it, because
// lookup by argument type does not reach into the unnamed namespace. An overload added further
// down would lose to the general template.
template <typename T>
Json json_of(const std::optional<T>& v) {
  return v ? json_of(*v) : Json(nullptr);
}

// Required makes a missing string a problem, and Omitted drops an empty optional when writing. For
// other types the overload decides by itself: a runtime, plain speed stats and a machine are
// demanded whatever the tag.
enum class Reading { Required, Lenient, Optional, Omitted };

// Omitted fields are left out of the record form when they are absent.
template <typename T>
void write_field(Json& j, const char* key, const T& v, Reading) {
  j[key] = json_of(v);
}
// More specialized than the template above, so optionals land here; an empty one is written as
// null unless it is Omitted.
template <typename T>
void write_field(Json& j, const char* key, const std::optional<T>& v, Reading how) {
  if (!v && how == Reading::Omitted) return;
  j[key] = json_of(v);
}

// Each field by its type and its Reading (see measurement_fields.def).
void read_field(Reader& r, const char* key, std::string& out, Reading how,
                const std::string& fallback) {
  out = how == Reading::Required ? r.text(key) : r.text_or(key, fallback);
}

void read_field(Reader& r, const char* key, bool& out, Reading, bool fallback) {
  const Json* v = r.field(key);
  out = v && v->is_boolean() ? v->get<bool>() : fallback;
}

void read_field(Reader& r, const char* key, std::uint32_t& out, Reading, std::uint32_t fallback) {
  out = narrow(r.count_or(key, fallback));
}

void read_field(Reader& r, const char* key, std::optional<double>& out, Reading,
                const std::optional<double>&) {
  out = r.optional_number(key);
}

void read_field(Reader& r, const char* key, std::optional<std::uint32_t>& out, Reading,
                const std::optional<std::uint32_t>&) {
  if (r.field(key)) out = narrow(r.count_or(key, 0));
}

void read_field(Reader& r, const char* key, BenchRuntime& out, Reading, BenchRuntime) {
  const std::string text = r.text(key);
  // text() has already reported a missing runtime, and that message is kept; the one below is for
  // a name that is present but unknown.
  auto runtime = parse_bench_runtime(text);
  if (runtime)
    out = *runtime;
  else if (r.problem.empty())
    r.problem = "runtime is not ollama or llamacpp";
}

// An unknown mode name leaves the field empty and does not fail the record.
void read_field(Reader& r, const char* key, std::optional<RunMode>& out, Reading,
                const std::optional<RunMode>&) {
  if (const Json* mode = r.field(key); mode && mode->is_string())
    out = run_mode_from_name(mode->get<std::string>());
}

// A nested record, read with its key as the prefix of what is wrong in it.
template <typename T, typename Read>
void read_nested(Reader& r, const char* key, T& out, Read read) {
  // Dereferences unchecked, so callers must have found the field first.
  Reader nested{*r.field(key), fmt::format("{}{}.", r.where, key), {}};
  out = read(nested);
  if (r.problem.empty()) r.problem = nested.problem;
}

SpeedStats read_stats(Reader& r) {
  // Braces evaluate from left to right, so of several bad fields the mean is the one named.
  return {r.number("mean"), r.number("deviation"), narrow(r.count("runs"))};
}

void read_field(Reader& r, const char* key, SpeedStats& out, Reading, const SpeedStats&) {
  if (r.object(key)) read_nested(r, key, out, read_stats);
}

// Absent or not an object means no stats, but once there is an object its fields are as strictly
// required as those of plain stats.
void read_field(Reader& r, const char* key, std::optional<SpeedStats>& out, Reading,
                const std::optional<SpeedStats>&) {
  if (const Json* v = r.field(key); v && v->is_object())
    read_nested(r, key, out.emplace(), read_stats);
}

void read_field(Reader& r, const char* key, MachineFingerprint& out, Reading,
                const MachineFingerprint&) {
  if (r.object(key)) read_nested(r, key, out, read_fingerprint);
}

}  // namespace

// Each key is the member's own name, so renaming a member changes the stored format.
nlohmann::ordered_json measurement_to_json(const Measurement& m) {
  Json j;
#define VANTOR_MEASUREMENT_FIELD(member, Type, reading, fallback) \
  write_field(j, #member, m.member, Reading::reading);
#include "measure/measurement_fields.def"
  return j;
}

Result<Measurement> measurement_from_json(const nlohmann::ordered_json& j) {
  if (!j.is_object()) return make_error("a measurement is not an object", ErrorKind::Invalid);
  Reader r{j, "", {}};
  Measurement m;
#define VANTOR_MEASUREMENT_FIELD(member, Type, reading, fallback) \
  read_field(r, #member, m.member, Reading::reading, Type{fallback});
#include "measure/measurement_fields.def"
  // Fields after a problem are still read, but the partly filled record is dropped here.
  if (!r.problem.empty()) return make_error(r.problem, ErrorKind::Invalid);
  return m;
}

// 40 measured against 10 estimated gives 4.0; above 1 means faster than estimated. An estimate of
// 0 or less gives no ratio, which also keeps the division sound.
std::optional<double> measured_ratio(const Measurement& m) {
  if (!m.estimated_tps || *m.estimated_tps <= 0) return std::nullopt;
  return m.generation.mean / *m.estimated_tps;
}

MeasuredSpeed measured_speed_of(const Measurement& m) {
  MeasuredSpeed s;
  s.tps = m.generation.mean;
  s.tps_deviation = m.generation.deviation;
  if (m.prompt) s.prompt_tps = m.prompt->mean;
  s.runtime = std::string(bench_runtime_name(m.runtime));
  s.runtime_version = m.runtime_version;
  s.quantization = m.quantization;
  s.measured_at = m.measured_at;
  return s;
}

// UTC with fixed-width fields from year to second, so for four-digit years stamps sort as text in
// time order.
std::string iso_utc(std::chrono::system_clock::time_point t) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(t);
  std::tm parts{};
  // Fills a local struct, unlike gmtime, whose shared buffer another thread could overwrite. Its
  // years count from 1900 and its months from 0, hence the additions below.
  gmtime_r(&seconds, &parts);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1,
                     parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
}

}  // namespace vantor
