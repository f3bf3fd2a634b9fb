/*
 * Builds the system, fit, diff and plan documents. Fit objects share one walk over their fields,
 * write_fit_object, which calls a sink: TreeSink stores the values in a sorted tree, WriterSink
 * writes them straight out as text. fits_document and fits_json_text are the tree and the text way
 * to the same document, so a change to one has to be made in the other. The text way gets no
 * sorting from a tree and has to emit its keys in alphabetical order itself. The diff document
 * keeps an order of its own, with the system first.
 */
#include "json_docs/summary_json.hpp"

#include <cmath>
#include <string>

#include "json_docs/fit_object.hpp"
#include "json_docs/json_output.hpp"
#include "json_docs/measurement_json.hpp"
#include "util/json.hpp"

namespace vantor {
namespace {

// An absent memory size is written as null, so the key stays; a present one is rounded to
// hundredths.
nlohmann::json gpu_json(const GpuInfo& g) {
  return {
      {"backend", std::string(backend_label(g.backend))},
      {"count", g.count},
      {"name", g.name},
      {"unified_memory", g.unified_memory},
      {"vram_gb", or_null<nlohmann::json>(g.vram_gb, round_to_hundredths)},
  };
}

}  // namespace

nlohmann::json system_json(const SystemProfile& p) {
  // An explicit array, so a machine without a GPU gets [] and not null.
  nlohmann::json gpus = nlohmann::json::array();
  for (const auto& g : p.gpus) gpus.push_back(gpu_json(g));
  nlohmann::json j = {
      {"available_ram_gb", round_to_hundredths(p.available_ram_gb)},
      {"backend", std::string(backend_label(p.backend()))},
      {"cpu_cores", p.total_cpu_cores},
      {"cpu_name", p.cpu_name},
      {"gpu_count", p.gpu_count()},
      {"gpu_name", or_null<nlohmann::json>(p.gpu_name())},
      {"gpu_vram_gb", or_null<nlohmann::json>(p.gpu_vram_gb(), round_to_hundredths)},
      {"gpus", std::move(gpus)},
      {"has_gpu", p.has_gpu()},
      {"total_ram_gb", round_to_hundredths(p.total_ram_gb)},
      {"unified_memory", p.unified_memory()},
  };
  // Only present inside a cgroup whose limit replaced the machine's memory.
  if (p.memory_limit_source) j["memory_limit"] = *p.memory_limit_source;
  return j;
}

std::string system_json_text(const SystemProfile& profile) {
  return format_json_document(nlohmann::json{{"system", system_json(profile)}});
}

void print_system_json(const SystemProfile& profile) {
  print_json_text([&] { return system_json_text(profile); });
}

namespace {

// Builds the fit object as a tree (keys sorted by the tree itself).
struct TreeSink {
  // The caller owns the tree, which must outlive the sink. The order of the calls does not matter
  // here, and a repeated key would replace the earlier value.
  nlohmann::json& j;
  void text(const char* key, std::string_view v) { j[key] = v; }
  void optional_text(const char* key, const std::optional<std::string>& v) {
    j[key] = or_null<nlohmann::json>(v);
  }
  void integer(const char* key, std::uint64_t v) { j[key] = v; }
  void optional_integer(const char* key, std::optional<std::uint64_t> v) {
    j[key] = or_null<nlohmann::json>(v);
  }
  void number(const char* key, double v) { j[key] = v; }
  void optional_number(const char* key, std::optional<double> v) {
    j[key] = or_null<nlohmann::json>(v);
  }
  void boolean(const char* key, bool v) { j[key] = v; }
  void texts(const char* key, const std::vector<std::string>& v) { j[key] = v; }
  void sources(const char* key, const std::vector<GgufSource>& v) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& s : v) list.push_back({{"provider", s.provider}, {"repo", s.repo}});
    j[key] = std::move(list);
  }
  void components(const char* key, const ScoreBreakdown& c) {
    // Scores are rounded to tenths, 87.46 to 87.5, in the same way as in WriterSink; otherwise the
    // two forms would differ.
    j[key] = {{"context", round_to_tenths(c.context)},
              {"fit", round_to_tenths(c.fit)},
              {"quality", round_to_tenths(c.quality)},
              {"speed", round_to_tenths(c.speed)}};
  }
};

// Writes the fit object as text as it goes.
struct WriterSink {
  // Text leaves in the order of the calls, so write_fit_object has to name its fields in sorted
  // order for this to match the tree. Each method writes its key and then exactly one value.
  JsonWriter& w;
  void text(const char* key, std::string_view v) {
    w.key(key);
    w.string(v);
  }
  void optional_text(const char* key, const std::optional<std::string>& v) {
    w.key(key);
    w.string_or_null(v);
  }
  void integer(const char* key, std::uint64_t v) {
    w.key(key);
    w.integer(v);
  }
  void optional_integer(const char* key, std::optional<std::uint64_t> v) {
    w.key(key);
    // The key is already out, so an absent value must be written as null; returning early would
    // leave a key without a value.
    if (v)
      w.integer(*v);
    else
      w.null();
  }
  void number(const char* key, double v) {
    w.key(key);
    w.number(v);
  }
  void optional_number(const char* key, std::optional<double> v) {
    w.key(key);
    if (v)
      w.number(*v);
    else
      w.null();
  }
  void boolean(const char* key, bool v) {
    w.key(key);
    w.boolean(v);
  }
  void texts(const char* key, const std::vector<std::string>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) w.string(s);
    w.end_array();
  }
  void sources(const char* key, const std::vector<GgufSource>& v) {
    w.key(key);
    w.begin_array();
    for (const auto& s : v) {
      w.begin_object();
      w.key("provider");
      w.string(s.provider);
      w.key("repo");
      w.string(s.repo);
      w.end_object();
    }
    w.end_array();
  }
  void components(const char* key, const ScoreBreakdown& c) {
    w.key(key);
    w.begin_object();
    // Alphabetical by hand, to match the sorted tree that TreeSink builds.
    w.key("context");
    w.number(round_to_tenths(c.context));
    w.key("fit");
    w.number(round_to_tenths(c.fit));
    w.key("quality");
    w.number(round_to_tenths(c.quality));
    w.key("speed");
    w.number(round_to_tenths(c.speed));
    w.end_object();
  }
};

}  // namespace

// The braces are written here because write_fit_object gives just the members. The object can
// therefore stand as an array element, as in fits_json_text, or alone.
void write_fit_object_json(JsonWriter& w, const FitResult& fit, FitObjectForm form) {
  w.begin_object();
  WriterSink sink{w};
  write_fit_object(fit, form, sink);
  w.end_object();
}

nlohmann::json fit_json(const FitResult& fit, FitObjectForm form) {
  nlohmann::json j = nlohmann::json::object();
  TreeSink sink{j};
  write_fit_object(fit, form, sink);
  return j;
}

// Uses the default form of fit_json, which has to be the Cli form for this to equal
// fits_json_text. A null `calibration` leaves its key out. The key can be added last since the
// tree sorts it to the front.
nlohmann::json fits_document(const std::vector<FitResult>& fits, const SystemProfile& profile,
                             const SpeedCalibration* calibration) {
  nlohmann::json models = nlohmann::json::array();
  for (const auto& f : fits) models.push_back(fit_json(f));
  nlohmann::json doc = {{"models", std::move(models)}, {"system", system_json(profile)}};
  if (calibration) doc["calibration"] = calibration_summary_json(*calibration);
  return doc;
}

// Null `calibration` or `file` means the key is left out, not written as null. `file` has no
// counterpart in fits_document, so the two agree when it is null.
std::string fits_json_text(const std::vector<FitResult>& fits, const SystemProfile& profile,
                           const SpeedCalibration* calibration, const nlohmann::json* file) {
  std::string text;
  // Saves regrowing the buffer: 10 fits reserve 1024 + 11520 = 12544 bytes. It is an estimate and
  // not a limit.
  text.reserve(1024 + fits.size() * 1152);  // a pretty fit object is about 1 kB
  JsonWriter w(JsonLayout::Pretty, std::move(text));
  w.begin_object();
  // The keys follow the alphabet: calibration, file, models, system. A new key has to go in at its
  // sorted place.
  if (calibration) {
    w.key("calibration");
    w.tree(calibration_summary_json(*calibration));
  }
  if (file) {
    w.key("file");
    w.tree(*file);
  }
  w.key("models");
  w.begin_array();
  for (const auto& f : fits) write_fit_object_json(w, f, FitObjectForm::Cli);
  w.end_array();
  w.key("system");
  w.tree(system_json(profile));
  w.end_object();
  text = w.take();
  text += '\n';
  return text;
}

// The whole text is made before the write, so a fit that cannot be written ends the program with
// no partial document on stdout.
void print_fits_json(const std::vector<FitResult>& fits, const SystemProfile& profile,
                     const SpeedCalibration* calibration) {
  print_json_text([&] { return fits_json_text(fits, profile, calibration); });
}

// Fits are written as records through write_fit_record, not through the sinks, and the calibration
// is in its record form with unrounded factors. Key order is system, models, then calibration if
// there is one.
std::string diff_json_text(const SystemProfile& profile, const std::vector<FitResult>& fits,
                           const SpeedCalibration* calibration) {
  JsonWriter w(JsonLayout::Pretty);
  w.begin_object();
  w.key("system");
  w.tree(system_profile_to_json(profile));
  w.key("models");
  w.begin_array();
  for (const auto& f : fits) write_fit_record(w, f);
  w.end_array();
  if (calibration) {
    w.key("calibration");
    w.tree(calibration_record_json(*calibration));
  }
  w.end_object();
  std::string text = w.take();
  text += '\n';
  return text;
}

void print_diff_json(const SystemProfile& profile, const std::vector<FitResult>& fits,
                     const SpeedCalibration* calibration) {
  print_json_text([&] { return diff_json_text(profile, fits, calibration); });
}

void print_plan_json(const HardwarePlan& plan) { print_json_document(hardware_plan_to_json(plan)); }

}  // namespace vantor
