#pragma once
// Used only by tests: the records' JSON forms built as nlohmann trees from
// the same field lists the program's writers follow. dump() of these is the
// reference the fast writer's bytes are held to, value kind by value kind.

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/fit_analysis.hpp"
#include "models/catalog.hpp"
#include "util/json_writer.hpp"

namespace vantor::testkit {

using Tree = nlohmann::ordered_json;

inline Tree tree_value(const std::string& v) { return v; }
inline Tree tree_value(double v) { return v; }
inline Tree tree_value(std::uint32_t v) { return v; }
inline Tree tree_value(std::uint64_t v) { return v; }
inline Tree tree_value(bool v) { return v; }
inline Tree tree_value(ModelFormat v) { return std::string(model_format_name(v)); }
inline Tree tree_value(Capability v) { return std::string(capability_name(v)); }
inline Tree tree_value(FitLevel v) { return std::string(fit_level_name(v)); }
inline Tree tree_value(RunMode v) { return std::string(run_mode_name(v)); }
inline Tree tree_value(UseCase v) { return std::string(use_case_name(v)); }
inline Tree tree_value(InferenceRuntime v) { return std::string(runtime_name(v)); }
inline Tree tree_value(MemoryBasis v) { return std::string(memory_basis_name(v)); }
inline Tree tree_value(const GgufSource& s) { return {{"repo", s.repo}, {"provider", s.provider}}; }
inline Tree tree_value(const ScoreBreakdown& s) {
  return {{"quality", s.quality}, {"speed", s.speed}, {"fit", s.fit}, {"context", s.context}};
}
inline Tree tree_value(const CatalogModel* model);

template <typename T>
Tree tree_value(const std::optional<T>& v) {
  return v ? tree_value(*v) : Tree(nullptr);
}
template <typename T>
Tree tree_value(const std::vector<T>& v) {
  Tree list = Tree::array();
  for (const T& item : v) list.push_back(tree_value(item));
  return list;
}

// The record form of a catalog model.
inline Tree model_record_tree(const CatalogModel& m) {
  Tree j = Tree::object();
  visit_catalog_fields(m, [&](const CatalogFieldInfo& info, const auto& value) {
    if (info.form == FieldForm::Record) j[std::string(info.key)] = tree_value(value);
    if constexpr (requires { value.has_value(); })
      if (info.form == FieldForm::Extra && value) j[std::string(info.key)] = tree_value(value);
  });
  return j;
}
inline Tree tree_value(const CatalogModel* model) { return model_record_tree(*model); }

// The record form of a fit result.
inline Tree fit_record_tree(const FitResult& f) {
  Tree j = Tree::object();
#define VANTOR_FIT_TREE_Always(member) j[#member] = tree_value(f.member);
#define VANTOR_FIT_TREE_Exact(member) \
  if (f.memory_basis) j[#member] = tree_value(f.member);
#define VANTOR_FIT_TREE_Never(member)
#define VANTOR_FIT_FIELD(member, Type, Default, Written) VANTOR_FIT_TREE_##Written(member)
#include "analysis/fit_result_fields.def"
#undef VANTOR_FIT_TREE_Always
#undef VANTOR_FIT_TREE_Exact
#undef VANTOR_FIT_TREE_Never
  if (f.measured) {
    j["measured_tps"] = f.measured->tps;
    j["measured_prompt_tps"] = tree_value(f.measured->prompt_tps);
  }
  if (f.calibrated) j["calibration_factor"] = f.calibrated->factor;
  return j;
}

// What the program writes for a record, read back as a tree.
inline Tree written_model_record(const CatalogModel& m) {
  JsonWriter w;
  write_model_record(w, m);
  return Tree::parse(w.take());
}
inline Tree written_fit_record(const FitResult& f) {
  JsonWriter w;
  write_fit_record(w, f);
  return Tree::parse(w.take());
}

// The record form's keys of a catalog model, from the field list.
inline std::vector<std::string> model_record_keys() {
  std::vector<std::string> keys;
  for (const CatalogFieldInfo& f : kCatalogFields)
    if (f.form == FieldForm::Record) keys.emplace_back(f.key);
  return keys;
}

}  // namespace vantor::testkit
