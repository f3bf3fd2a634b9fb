// Build step: reads the catalog document with the program's own reader and
// writes its models as constant records (models/embedded_catalog.hpp), so
// the program does not parse the document at every start. A document the
// reader refuses fails the build with the reader's message.
//
//   vantor-catalog-data hf_models.json catalog_data.cpp

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "models/catalog.hpp"

namespace {

using vantor::CatalogModel;

// A C++ string literal of `text`; octal escapes, which cannot run into the
// characters after them, for quotes, backslashes and controls.
std::string literal(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\' || c < 0x20 || c == 0x7f || c == '?')
      out += fmt::format("\\{:03o}", c);
    else
      out.push_back(ch);
  }
  return out + "\"";
}

// Every text of the catalog once, one after the other; the records name
// where theirs stands.
class TextPool {
 public:
  std::string ref(std::string_view text) {
    auto [it, added] = offsets_.try_emplace(std::string(text), pool_size_);
    if (added) {
      pool_ += "    " + literal(text) + "\n";
      pool_size_ += text.size();
    }
    return fmt::format("{{{}, {}}}", it->second, text.size());
  }
  std::string optional_ref(const std::optional<std::string>& text) {
    return text ? ref(*text) : "kNoText";
  }
  const std::string& literals() const { return pool_; }

 private:
  std::map<std::string, std::size_t> offsets_;
  std::string pool_;
  std::size_t pool_size_ = 0;
};

// The shortest text that reads back as `v`, always with a decimal point.
std::string number(double v) {
  std::string text = fmt::format("{}", v);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

template <typename T>
std::string optional_number(const std::optional<T>& v) {
  if (!v) return "std::nullopt";
  if constexpr (std::is_floating_point_v<T>)
    return number(*v);
  else
    return fmt::format("{}u", *v);
}

std::string format_name(vantor::ModelFormat f) {
  using vantor::ModelFormat;
  switch (f) {
    case ModelFormat::Gguf:
      return "ModelFormat::Gguf";
    case ModelFormat::Awq:
      return "ModelFormat::Awq";
    case ModelFormat::Gptq:
      return "ModelFormat::Gptq";
    case ModelFormat::Mlx:
      return "ModelFormat::Mlx";
    case ModelFormat::Safetensors:
      return "ModelFormat::Safetensors";
  }
  return "ModelFormat::Gguf";
}

std::string capability_enumerator(vantor::Capability c) {
  return c == vantor::Capability::Vision ? "Capability::Vision" : "Capability::ToolUse";
}

// The records, and the two arrays of list items they point into, as C++.
class Records {
 public:
  void add(const CatalogModel& m) {
    std::string fields;
    vantor::visit_catalog_fields(m, [&](const vantor::CatalogFieldInfo&, const auto& value) {
      if (!fields.empty()) fields += ", ";
      fields += literal_of(value);
    });
    records += "    {" + fields + "},\n";
  }

  TextPool texts;
  std::string records, sources, capabilities;

 private:
  // A field's value as its constant form (EmbeddedField) is written.
  std::string literal_of(const std::string& text) { return texts.ref(text); }
  std::string literal_of(const std::optional<std::string>& text) {
    return texts.optional_ref(text);
  }
  std::string literal_of(double v) { return number(v); }
  std::string literal_of(bool v) { return v ? "true" : "false"; }
  std::string literal_of(std::uint32_t v) { return fmt::format("{}", v); }
  std::string literal_of(vantor::ModelFormat f) { return format_name(f); }
  template <typename T>
  std::string literal_of(const std::optional<T>& v) {
    return optional_number(v);
  }
  std::string literal_of(const std::vector<vantor::GgufSource>& list) {
    for (const auto& s : list)
      sources += "    {" + texts.ref(s.repo) + ", " + texts.ref(s.provider) + "},\n";
    return range(source_count_, list.size());
  }
  std::string literal_of(const std::vector<vantor::Capability>& list) {
    for (auto c : list) capabilities += "    " + capability_enumerator(c) + ",\n";
    return range(capability_count_, list.size());
  }
  static std::string range(std::size_t& count, std::size_t size) {
    std::string out = fmt::format("{{{}, {}}}", count, size);
    count += size;
    return out;
  }

  std::size_t source_count_ = 0, capability_count_ = 0;
};

std::string generate(const std::vector<CatalogModel>& models, const std::string& input) {
  Records out;
  for (const CatalogModel& m : models) out.add(m);
  TextPool& texts = out.texts;
  const std::string& records = out.records;
  const std::string& sources = out.sources;
  const std::string& capabilities = out.capabilities;
  // An empty array is not valid C++: each array keeps one unused last element.
  // constinit: the records are in the program's data, not built at start-up.
  return fmt::format(
      "// Generated from {} by vantor-catalog-data; do not edit.\n"
      "#include \"models/embedded_catalog.hpp\"\n\n"
      "namespace vantor {{\n\n"
      "constinit const char kEmbeddedText[] =\n{}    \"\";\n\n"
      "constinit const EmbeddedModel kEmbeddedModels[] = {{\n{}    {{}}}};\n\n"
      "const std::size_t kEmbeddedModelCount = {};\n\n"
      "constinit const EmbeddedSource kEmbeddedSources[] = {{\n{}    {{}}}};\n\n"
      "constinit const Capability kEmbeddedCapabilities[] = {{\n{}    Capability::Vision}};\n\n"
      "}}  // namespace vantor\n",
      input, texts.literals(), records, models.size(), sources, capabilities);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vantor-catalog-data CATALOG.json OUTPUT.cpp\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (!in.good() && !in.eof()) {
    std::fprintf(stderr, "vantor-catalog-data: cannot read %s\n", argv[1]);
    return 1;
  }
  auto models = vantor::parse_catalog(text);
  if (!models) {
    std::fprintf(stderr, "vantor-catalog-data: %s: %s\n", argv[1], models.message().c_str());
    return 1;
  }
  const std::string out = generate(*models, "hf_models.json");
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << out;
  if (!file) {
    std::fprintf(stderr, "vantor-catalog-data: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
